// The word-at-a-time scans stop at the first byte they must not pass over,
// wherever it sits in its word (on a big-endian machine, at the start of that
// word), and pass every word without one.

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "daemon/string_scan.h"

namespace {

// A clean text of `size` bytes with `stop` at `at`.
std::string text_with(std::size_t size, std::size_t at, char stop) {
  std::string text(size, 'a');
  for (std::size_t i = 0; i < size; ++i) text[i] = "0123456789abcdef"[i % 16];
  text[at] = stop;
  return text;
}

}  // namespace

TEST(StringScan, StopsAtTheWordOfTheFirstByteToLookAt) {
  constexpr std::size_t kSize = 27;
  // Bytes both scans stop at, then those only the plain scan stops at, with
  // the printable edges that neither does.
  const std::string both = "\"\\";
  const std::string plainOnly = std::string("\x00\x01\x1f\x7f\x80\xfe\xff", 7);
  const std::string neither = " ~!#[]{}";
  for (std::size_t at = 0; at < kSize; ++at) {
    // Within the last seven bytes the caller goes on byte by byte.
    const std::size_t word = at >= 24 ? 24 : std::endian::native == std::endian::little ? at : at / 8 * 8;
    for (char c : both) {
      const std::string text = text_with(kSize, at, c);
      EXPECT_EQ(vornd::skip_quote_free(text.data(), text.size()), word) << int(c) << " at " << at;
      EXPECT_EQ(vornd::skip_plain(text.data(), text.size()), word) << int(c) << " at " << at;
    }
    for (char c : plainOnly) {
      const std::string text = text_with(kSize, at, c);
      EXPECT_EQ(vornd::skip_quote_free(text.data(), text.size()), 24u) << int(c) << " at " << at;
      EXPECT_EQ(vornd::skip_plain(text.data(), text.size()), word) << int(c) << " at " << at;
    }
    for (char c : neither) {
      const std::string text = text_with(kSize, at, c);
      EXPECT_EQ(vornd::skip_plain(text.data(), text.size()), 24u) << int(c) << " at " << at;
    }
  }
  EXPECT_EQ(vornd::skip_quote_free("", 0), 0u);
  EXPECT_EQ(vornd::skip_plain("abcdefg", 7), 0u);  // no whole word
}
