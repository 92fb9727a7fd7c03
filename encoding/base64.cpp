#include "encoding/base64.h"

#include <sodium.h>

#include <cstdint>

namespace encoding {

// Encoded here rather than by libsodium, whose constant-time encoder costs
// eight times more: what is encoded is public (a name's hash, once a query).
std::string to_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Filled with '=' beforehand, so the tail writes only digits: 32 bytes give 34 / 3 * 4 = 44
  // characters.
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, out += 4) {
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 0x3f];
    out[2] = kAlphabet[(group >> 6) & 0x3f];
    out[3] = kAlphabet[group & 0x3f];
  }
  // One byte left gives two digits and keeps "=="; two give three and keep "=".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | (left == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 0x3f];
    if (left == 2) out[2] = kAlphabet[(group >> 6) & 0x3f];
  }
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  // libsodium 1.0.18 takes some bytes above 0x7f for alphabet characters.
  for (char c : text) {
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet) return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(written);
  return bytes;
}

}  // namespace encoding
