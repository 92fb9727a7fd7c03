#include "rdap/json_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "rdap/route.h"

namespace rdap {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  const std::size_t length = c < 0x80             ? 1
                             : (c & 0xe0) == 0xc0 ? 2
                             : (c & 0xf0) == 0xe0 ? 3
                             : (c & 0xf8) == 0xf0 ? 4
                                                  : 0;
  if (length == 0 || at + length > text.size()) return 0;
  return is_utf8(text.substr(at, length)) ? length : 0;
}

// A cursor that checks JSON text as it goes.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view text) : text(text) {}

  bool Whole() {
    std::string open;  // the '{' and '[' we are inside
    for (;;) {
      Blanks();
      if (Take('{')) {
        if (Next('}')) {
          if (!AfterValue(open)) return false;
        } else {
          open += '{';
          if (!Key()) return false;
          continue;
        }
      } else if (Take('[')) {
        if (Next(']')) {
          if (!AfterValue(open)) return false;
        } else {
          open += '[';
          continue;
        }
      } else if (!Scalar() || !AfterValue(open)) {
        return false;
      }
      if (open.empty()) return done;
    }
  }

 private:
  // After a value: closes what it ends, then takes the ',' before the next
  // (and its key), or sees the end of the text.
  bool AfterValue(std::string& open) {
    for (;;) {
      Blanks();
      if (open.empty()) {
        done = at == text.size();
        return true;
      }
      if (Take(',')) return open.back() == '[' || Key();
      if (!Take(open.back() == '{' ? '}' : ']')) return false;
      open.pop_back();
    }
  }
  bool Key() {
    Blanks();
    if (!String()) return false;
    Blanks();
    return Take(':');
  }
  bool Scalar() {
    if (at == text.size()) return false;
    const char c = text[at];
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    return Word("true") || Word("false") || Word("null");
  }
  bool String() {
    if (!Take('"')) return false;
    while (at < text.size()) {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c == '"') {
        ++at;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++at == text.size()) return false;
        const char e = text[at++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++at)
            if (at == text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      } else if (c < 0x80) {
        ++at;
      } else {
        const std::size_t n = utf8_length(text, at);
        if (n == 0) return false;
        at += n;
      }
    }
    return false;
  }
  // A number of JSON's grammar whose value is finite as a double: beyond
  // that, readers disagree (some refuse it, some read infinity).
  bool Number() {
    const std::size_t start = at;
    if (!NumberGrammar()) return false;
    const std::string digits(text.substr(start, at - start));
    return std::isfinite(std::strtod(digits.c_str(), nullptr));
  }
  bool NumberGrammar() {
    Take('-');
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool Digits() {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at != start;
  }
  bool Word(std::string_view word) {
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }
  void Blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  bool Take(char c) {
    if (at == text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  bool Next(char c) {
    Blanks();
    return Take(c);
  }

  std::string_view text;
  std::size_t at = 0;
  bool done = false;
};

}  // namespace

bool is_json_value(std::string_view text) { return JsonCheck(text).Whole(); }

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 0x0f];
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = utf8_length(text, i); n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace rdap
