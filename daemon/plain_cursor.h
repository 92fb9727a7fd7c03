#pragma once
// A cursor over JSON text for the plain readers (plain_object.h,
// plain_owners.h): it takes only the plainest forms of a few tokens, and any
// other text makes it fail, so that the caller leaves the body to the full
// parse. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "daemon/string_scan.h"

namespace vornd {

class PlainCursor {
 public:
  explicit PlainCursor(std::string_view text) : text(text) {}

  void SkipBlanks() {
    // Most signs follow the last at once: one comparison tells.
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ' &&
           (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
      ++at;
  }
  // Takes `c` after any blanks.
  bool Take(char c) {
    SkipBlanks();
    if (at == text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  // The next sign after any blanks, or NUL at the end; takes nothing.
  char Peek() {
    SkipBlanks();
    return at == text.size() ? '\0' : text[at];
  }
  // A string of printable ASCII without escapes; anything else, or no string, fails.
  std::optional<std::string_view> PlainString() {
    if (!Take('"')) return std::nullopt;
    const std::size_t start = at;
    at += skip_plain(text.data() + at, text.size() - at);
    for (; at < text.size(); ++at) {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (c == '"') return text.substr(start, at++ - start);
      if (c == '\\' || c < 0x20 || c > 0x7e) return std::nullopt;
    }
    return std::nullopt;
  }
  // An integer of at most kMaxDigits digits without sign, fraction, exponent
  // or leading zero: its text is then exactly how the JSON library writes it
  // out again, and its value fits any integer type. Anything else fails.
  std::optional<std::string_view> PlainNumber() {
    static constexpr std::size_t kMaxDigits = 9;
    SkipBlanks();
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    const std::size_t digits = at - start;
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && text[start] == '0')) return std::nullopt;
    if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) return std::nullopt;
    return text.substr(start, digits);
  }
  bool AtEnd() {
    SkipBlanks();
    return at == text.size();
  }

 private:
  std::string_view text;
  std::size_t at = 0;
};

}  // namespace vornd
