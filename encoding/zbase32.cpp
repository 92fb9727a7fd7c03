#include "encoding/zbase32.h"

#include <cstdint>

namespace encoding {

std::string to_zbase32(std::string_view bytes) {
  static constexpr char alphabet[] = "ybndrfg8ejkmcpqxot1uwisza345h769";
  std::string text;
  text.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text.push_back(alphabet[(buffer >> bits) & 0x1f]);
    }
  }
  if (bits > 0) text.push_back(alphabet[(buffer << (5 - bits)) & 0x1f]);
  return text;
}

}  // namespace encoding
