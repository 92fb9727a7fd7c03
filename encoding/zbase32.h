#pragma once
// z-base-32: alphabet "ybndrfg8ejkmcpqxot1uwisza345h769", five bits per
// character, most significant first, the last group filled with zero bits,
// no fill character.

#include <optional>
#include <string>
#include <string_view>

namespace encoding {

// 32 bytes give 52 characters.
std::string to_zbase32(std::string_view bytes);

// The bytes whose z-base-32 text is exactly `text`: lowercase alphabet only,
// a length that whole bytes give (52 for 32 bytes), fill bits zero, so that
// each byte string has one spelling. Anything else gives no value.
std::optional<std::string> from_zbase32(std::string_view text);

}  // namespace encoding
