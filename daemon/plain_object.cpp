#include "daemon/plain_object.h"

namespace rpc {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text(text) {}

  void SkipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  }
  bool Take(char c) {
    SkipBlanks();
    if (at == text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  // A string of printable ASCII without escapes; anything else, or no string, fails.
  std::optional<std::string_view> PlainString() {
    if (!Take('"')) return std::nullopt;
    const std::size_t start = at;
    for (; at < text.size(); ++at) {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (c == '"') return text.substr(start, at++ - start);
      if (c == '\\' || c < 0x20 || c > 0x7e) return std::nullopt;
    }
    return std::nullopt;
  }
  bool AtEnd() {
    SkipBlanks();
    return at == text.size();
  }

 private:
  std::string_view text;
  std::size_t at = 0;
};

}  // namespace

std::optional<std::vector<PlainMember>> plain_string_members(std::string_view text) {
  Cursor cursor(text);
  if (!cursor.Take('{')) return std::nullopt;
  std::vector<PlainMember> members;
  members.reserve(2);  // a resolve reply's nonce and sealed value: one allocation
  if (cursor.Take('}')) return cursor.AtEnd() ? std::optional(members) : std::nullopt;
  do {
    const auto key = cursor.PlainString();
    if (!key || !cursor.Take(':')) return std::nullopt;
    const auto value = cursor.PlainString();
    if (!value) return std::nullopt;
    members.push_back({*key, *value});
  } while (cursor.Take(','));
  if (!cursor.Take('}') || !cursor.AtEnd()) return std::nullopt;
  return members;
}

}  // namespace rpc
