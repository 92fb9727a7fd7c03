#pragma once
// Runs through string text eight bytes at a time, for the reply scans: most
// of a daemon reply is the hex of sealed values, and a byte at a time it was
// the larger part of reading one. Each call gives how far the caller may
// skip: no byte before it is one the caller must look at. On a little-endian
// machine it is the first such byte itself, unless that lies in the last
// seven bytes of the text; elsewhere, the start of its 8-byte word. The
// caller goes on from there a byte at a time, so it reads exactly what a
// byte-at-a-time scan would. Linear in the text whatever it holds. Pure; any
// thread.

#include <bit>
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
// The high bit of a byte is set where a byte of `word` equals `c`. A borrow
// may mark a later byte too, never an earlier one, so the lowest mark in
// memory order is exact on a little-endian machine.
inline std::uint64_t has_byte(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x;
}

// Where the scan of the word at `at` stops, given the marks of the bytes
// to look at.
inline std::size_t stop_in_word(std::size_t at, std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return at + std::countr_zero(marks) / 8;
  return at;
}

}  // namespace string_scan_detail

// No '"' and no '\\': what a scan may pass over inside a string.
inline std::size_t skip_quote_free(const char* text, std::size_t size) {
  using namespace string_scan_detail;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = word_at(text + at);
    if (const std::uint64_t marks = (has_byte(word, '"') | has_byte(word, '\\')) & kHighs)
      return stop_in_word(at, marks);
  }
  return at;
}

// Printable ASCII (0x20 to 0x7e) and neither '"' nor '\\': the text of a
// plain string.
inline std::size_t skip_plain(const char* text, std::size_t size) {
  using namespace string_scan_detail;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = word_at(text + at);
    const std::uint64_t below = (word - kOnes * 0x20) & ~word;  // some byte under 0x20
    const std::uint64_t above = (word + kOnes) | word;          // some byte over 0x7e
    if (const std::uint64_t marks = (has_byte(word, '"') | has_byte(word, '\\') | below | above) & kHighs)
      return stop_in_word(at, marks);
  }
  return at;
}

}  // namespace rpc
