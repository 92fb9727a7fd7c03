#include "encoding/hex.h"

namespace encoding {

// Both ways here rather than by libsodium, whose constant-time coders cost
// four times more: every text coded is public (sealed values, nonces, name
// hashes), and each answer codes some.
std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text[2 * i] = kDigits[byte >> 4];
    text[2 * i + 1] = kDigits[byte & 0xf];
  }
  return text;
}

namespace {

// A digit's value, or -1.
int digit_value(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  if (u - '0' <= 9) return static_cast<int>(u - '0');
  const unsigned lower = u | 0x20;  // 'A'-'F' to 'a'-'f'; no other digit maps there
  if (lower - 'a' <= 5) return static_cast<int>(lower - 'a' + 10);
  return -1;
}

}  // namespace

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes(text.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit_value(text[2 * i]), low = digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace encoding
