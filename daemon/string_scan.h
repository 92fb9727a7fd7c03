#pragma once
// Runs through string text eight bytes at a time (sixteen with SSE2), for
// the reply scans: most of a daemon reply is the hex of sealed values, and a
// byte at a time it was the larger part of reading one. Each call gives how
// far the caller may skip: no byte before it is one the caller must look at.
// On a little-endian machine it is the first such byte itself, unless that
// lies in the last seven bytes of the text; elsewhere, the start of its
// 8-byte word. The caller goes on from there a byte at a time, so it reads
// exactly what a byte-at-a-time scan would. Linear in the text whatever it
// holds. Pure; any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornd {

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
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    if (const int marks = _mm_movemask_epi8(hits)) return at + std::countr_zero(static_cast<unsigned>(marks));
  }
#endif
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
#if defined(__SSE2__)
  // Compared as signed bytes, everything from 0x80 up is below 0x20 too.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7f);
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                      _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)));
    if (const int marks = _mm_movemask_epi8(hits)) return at + std::countr_zero(static_cast<unsigned>(marks));
  }
#endif
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = word_at(text + at);
    const std::uint64_t below = (word - kOnes * 0x20) & ~word;  // some byte under 0x20
    const std::uint64_t above = (word + kOnes) | word;          // some byte over 0x7e
    if (const std::uint64_t marks = (has_byte(word, '"') | has_byte(word, '\\') | below | above) & kHighs)
      return stop_in_word(at, marks);
  }
  return at;
}

}  // namespace vornd
