#pragma once
// Runs through string text eight bytes at a time, for the reply scans: most
// of a daemon reply is the hex of sealed values, and a byte at a time it was
// the larger part of reading one. Each call gives the length of the longest
// prefix of whole 8-byte words in which no byte is one the caller must look
// at; the caller goes on from there a byte at a time, so a word that only
// seems to hold such a byte costs a few steps and never a wrong reading.
// Linear in the text whatever it holds. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rpc {

namespace string_scan_detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
// The high bit of some byte is set if a byte of `word` equals `c` (and
// perhaps of a later byte without one: never of none when one does).
inline std::uint64_t has_byte(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x;
}

}  // namespace string_scan_detail

// No '"' and no '\\': what a scan may pass over inside a string.
inline std::size_t quote_free_words(const char* text, std::size_t size) {
  using namespace string_scan_detail;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = word_at(text + at);
    if ((has_byte(word, '"') | has_byte(word, '\\')) & kHighs) break;
  }
  return at;
}

// Printable ASCII (0x20 to 0x7e) and neither '"' nor '\\': the text of a
// plain string.
inline std::size_t plain_words(const char* text, std::size_t size) {
  using namespace string_scan_detail;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = word_at(text + at);
    const std::uint64_t below = (word - kOnes * 0x20) & ~word;  // some byte under 0x20
    const std::uint64_t above = (word + kOnes) | word;          // some byte over 0x7e
    if ((has_byte(word, '"') | has_byte(word, '\\') | below | above) & kHighs) break;
  }
  return at;
}

}  // namespace rpc
