#pragma once
// Base64 of RFC 4648: standard alphabet, "=" fill to a multiple of four.

#include <optional>
#include <string>
#include <string_view>

namespace encoding {

// 32 bytes give 44 characters, the last one "=".
std::string to_base64(std::string_view bytes);

// Decodes padded standard base64; no blanks, no other alphabet. Anything
// else gives no value.
std::optional<std::string> from_base64(std::string_view text);

}  // namespace encoding
