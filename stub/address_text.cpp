#include "stub/address_text.h"

#include <cstdint>

#include "encoding/hex.h"

namespace stub {

namespace {

constexpr std::size_t address_bytes = 32;
constexpr std::size_t hex_length = 64;
constexpr std::size_t zbase32_length = 52;

int zbase32_digit(char c) {
  static constexpr std::string_view alphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";
  const auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::optional<std::string> from_zbase32_address(std::string_view text) {
  if (text.size() != zbase32_length) return std::nullopt;
  std::string bytes;
  bytes.reserve(address_bytes);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int digit = zbase32_digit(c);
    if (digit < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(digit);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // 52 characters carry 260 bits: the last 4 are filler and must be zero.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

std::optional<std::string> parse_address(std::string_view text) {
  if (text.size() == zbase32_length) return from_zbase32_address(text);
  if (text.size() != hex_length) return std::nullopt;
  return encoding::from_hex(text);
}

}  // namespace stub
