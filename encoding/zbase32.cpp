/*
 * Both directions run the bits through a small integer buffer, most significant first, and emit a
 * character or byte as soon as enough bits are held; decoding refuses any text that encoding could
 * not have produced.
 */
#include "encoding/zbase32.h"

#include <cstdint>

namespace encoding {

namespace {

constexpr std::string_view kAlphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";

int zbase32_digit(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string to_zbase32(std::string_view bytes) {
  std::string text((bytes.size() * 8 + 4) / 5, '\0');
  char* out = text.data();
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    // Bits already written are never cleared: they shift out of the unsigned top, and the 0x1f
    // mask hides them.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      *out++ = kAlphabet[(buffer >> bits) & 0x1f];
    }
  }
  // Byte 0xff gives '9', then its last three bits become 11100, 'h'.
  if (bits > 0) *out = kAlphabet[(buffer << (5 - bits)) & 0x1f];
  return text;
}

std::optional<std::string> from_zbase32(std::string_view text) {
  // A character beyond what whole bytes need would carry only fill bits.
  const std::size_t byteCount = text.size() * 5 / 8;
  if ((byteCount * 8 + 4) / 5 != text.size()) return std::nullopt;
  std::string bytes;
  bytes.reserve(byteCount);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int digit = zbase32_digit(c);
    if (digit < 0) return std::nullopt;
    // At most 7 bits wait here, so 12 hold them and the new digit.
    buffer = ((buffer << 5) | static_cast<std::uint32_t>(digit)) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // "yb" leaves 01 after its byte, so it is refused.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace encoding
