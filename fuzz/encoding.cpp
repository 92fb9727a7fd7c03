// The text decoders against decoders written here from the alphabets, and
// every encoder through a round trip.
//   hex:     valid exactly when of even length and made of hex digits; the
//            bytes re-encode to the text in lowercase.
//   base64:  padded standard alphabet; whatever decodes matches the plain
//            reading here, and every canonical text decodes.
//   zbase32: valid exactly when the plain reading here finds alphabet
//            characters, a whole number of bytes and zero fill bits; the
//            encoder's text reads back to the bytes.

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

// The plain reading of z-base-32 text, or no value when a character is
// outside the alphabet or the length is one no whole number of bytes gives.
struct Zbase32Reading {
  std::string bytes;
  bool canonical;  // the fill bits are zero
};

std::optional<Zbase32Reading> read_zbase32(const std::string& text) {
  static const std::string kAlphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";
  const std::size_t count = text.size() * 5 / 8;
  if ((count * 8 + 4) / 5 != text.size()) return std::nullopt;
  Zbase32Reading out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const auto v = kAlphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    bits = (bits << 5 | static_cast<std::uint32_t>(v)) & 0xffff;
    held += 5;
    if (held >= 8) {
      held -= 8;
      out.bytes += static_cast<char>(bits >> held & 0xff);
    }
  }
  out.canonical = (bits & ((1u << held) - 1)) == 0;
  return out;
}

void check_zbase32(const std::string& text, const std::string& bytes) {
  const auto decoded = encoding::from_zbase32(text);
  const auto reading = read_zbase32(text);
  FUZZ_CHECK(decoded.has_value() == (reading && reading->canonical));
  if (decoded) FUZZ_CHECK(*decoded == reading->bytes);
  const std::string encoded = encoding::to_zbase32(bytes);
  FUZZ_CHECK(encoded.size() == (bytes.size() * 8 + 4) / 5);
  const auto plain = read_zbase32(encoded);
  FUZZ_CHECK(plain && plain->canonical && plain->bytes == bytes);
  const auto back = encoding::from_zbase32(encoded);
  FUZZ_CHECK(back && *back == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_hex(input, input);
  check_base64(input, input);
  check_zbase32(input, input);
  return 0;
}
