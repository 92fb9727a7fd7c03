#pragma once
// Hexadecimal text: lowercase out, either case in.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace encoding {

// Two lowercase digits per byte, high four bits first.
std::string to_hex(std::string_view bytes);

// Decodes text of even length made only of 0-9, a-f and A-F. The empty text
// gives zero bytes. Anything else gives no value.
std::optional<std::string> from_hex(std::string_view text);
// The same into `out`, for text of exactly 2 * `size` digits; false (and
// `out` unspecified) for anything else.
bool from_hex_into(std::string_view text, unsigned char* out, std::size_t size);

}  // namespace encoding
