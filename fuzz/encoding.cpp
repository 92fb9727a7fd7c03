// The text decoders against decoders written here from the alphabets, and
// every encoder through a round trip.
//   hex:     valid exactly when of even length and made of hex digits; the
//            bytes re-encode to the text in lowercase.
//   base64:  padded standard alphabet; whatever decodes matches the plain
//            reading here, and every canonical text decodes.
//   zbase32: the encoder's text reads back to the bytes.

#include <optional>
#include <string>

#include "encoding/base64.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_hex_text(const std::string& text) {
  if (text.size() % 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

void check_hex(const std::string& text, const std::string& bytes) {
  const auto decoded = encoding::from_hex(text);
  FUZZ_CHECK(decoded.has_value() == is_hex_text(text));
  if (decoded) FUZZ_CHECK(encoding::to_hex(*decoded) == lowercase(text));
  const auto back = encoding::from_hex(encoding::to_hex(bytes));
  FUZZ_CHECK(back && *back == bytes);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct Base64Reading {
  std::string bytes;
  bool canonical;  // the unused bits of the last group are zero
};

// Groups of four characters; the last may end in one or two '='.
std::optional<Base64Reading> read_base64(const std::string& text) {
  if (text.size() % 4) return std::nullopt;
  Base64Reading out{{}, true};
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int fill = 0;
    if (last && text[at + 3] == '=') fill = text[at + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int i = 0; i < 4 - fill; ++i) {
      const int v = base64_value(text[at + i]);
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    group <<= 6 * fill;
    const int count = 3 - fill;
    for (int i = 0; i < count; ++i) out.bytes += static_cast<char>(group >> (16 - 8 * i) & 0xff);
    if (fill == 1 && (group & 0xff)) out.canonical = false;
    if (fill == 2 && (group & 0xffff)) out.canonical = false;
  }
  return out;
}

void check_base64(const std::string& text, const std::string& bytes) {
  const auto decoded = encoding::from_base64(text);
  const auto reading = read_base64(text);
  if (decoded) {
    FUZZ_CHECK(reading.has_value());
    FUZZ_CHECK(*decoded == reading->bytes);
  }
  if (reading && reading->canonical) FUZZ_CHECK(decoded.has_value());
  const std::string encoded = encoding::to_base64(bytes);
  FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  const auto back = encoding::from_base64(encoded);
  FUZZ_CHECK(back && *back == bytes);
}

void check_zbase32(const std::string& bytes) {
  static const std::string alphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";
  const std::string text = encoding::to_zbase32(bytes);
  FUZZ_CHECK(text.size() == (bytes.size() * 8 + 4) / 5);
  std::string back;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const auto v = alphabet.find(c);
    FUZZ_CHECK(v != std::string::npos);
    bits = (bits << 5 | static_cast<std::uint32_t>(v)) & 0xffff;
    held += 5;
    if (held >= 8) {
      held -= 8;
      back += static_cast<char>(bits >> held & 0xff);
    }
  }
  FUZZ_CHECK((bits & ((1u << held) - 1)) == 0);  // the fill bits are zero
  FUZZ_CHECK(back == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_hex(input, input);
  check_base64(input, input);
  check_zbase32(input);
  return 0;
}
