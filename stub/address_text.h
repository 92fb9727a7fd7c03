#pragma once
// A vornnet address as a person writes it in a records file.

#include <optional>
#include <string>
#include <string_view>

namespace stub {

// The 32 address bytes written as 64 hex digits (either case) or as 52
// z-base-32 characters (lowercase alphabet "ybndrfg8ejkmcpqxot1uwisza345h769",
// the four unused low bits of the last character zero, so that each address
// has one spelling). Any other text gives no value.
std::optional<std::string> parse_address(std::string_view text);

}  // namespace stub
