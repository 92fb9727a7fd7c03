#include "encoding/hex.h"

#include <sodium.h>

namespace encoding {

std::string to_hex(std::string_view bytes) {
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  text.pop_back();
  return text;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes(text.size() / 2, '\0');
  size_t written = 0;
  const char* end = nullptr;
  // No characters to ignore, so sodium stops at the first non-digit; the
  // whole text must have been consumed for the result to count.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                     text.size(), nullptr, &written, &end) != 0 ||
      end != text.data() + text.size() || written != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace encoding
