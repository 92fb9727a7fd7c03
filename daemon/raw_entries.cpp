#include "daemon/raw_entries.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

namespace vornd {
namespace {

// A cursor over text known to be valid JSON: it finds where values end, and
// checks nothing else.
class RawCursor {
 public:
  explicit RawCursor(std::string_view text) : text(text) {}

  void SkipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  }
  char Peek() {
    SkipBlanks();
    return at < text.size() ? text[at] : '\0';
  }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++at;
    return true;
  }
  // The next value's text, nested values inside it; without recursion, so
  // that no depth of nesting can exhaust the stack.
  std::string_view Value() {
    SkipBlanks();
    const std::size_t start = at;
    std::size_t depth = 0;
    do {
      if (at >= text.size()) break;
      const char c = text[at];
      if (c == '"') {
        SkipString();
      } else if (c == '{' || c == '[') {
        ++depth, ++at;
      } else if (c == '}' || c == ']') {
        --depth, ++at;
      } else if (depth == 0) {
        while (at < text.size() && !is_end_of_word(text[at])) ++at;  // a number or a literal
      } else {
        ++at;
      }
    } while (depth != 0);
    return text.substr(start, at - start);
  }

 private:
  static bool is_end_of_word(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
  }
  void SkipString() {
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\') {
        ++at;
      } else if (text[at] == '"') {
        ++at;
        return;
      }
    }
  }

  std::string_view text;
  std::size_t at = 0;
};

// A string token decoded; the library decodes the escapes.
std::string decoded(std::string_view token) {
  if (token.size() >= 2 && token.find('\\') == std::string_view::npos)
    return std::string(token.substr(1, token.size() - 2));
  try {
    return nlohmann::json::parse(token).get<std::string>();
  } catch (const std::exception&) {
    return {};
  }
}

// An object's members, or an array's elements keyed by index, in text order.
RawEntry members_of(std::string_view value) {
  RawEntry members;
  RawCursor cursor(value);
  if (cursor.Take('{')) {
    if (cursor.Take('}')) return members;
    do {
      std::string key = decoded(cursor.Value());
      cursor.Take(':');
      members.push_back({std::move(key), cursor.Value()});
    } while (cursor.Take(','));
  } else if (cursor.Take('[')) {
    if (cursor.Take(']')) return members;
    do members.push_back({std::to_string(members.size()), cursor.Value()});
    while (cursor.Take(','));
  } else {
    members.push_back({{}, cursor.Value()});
  }
  return members;
}

// An object's members by key in byte order, only the last of a repeated key.
void order_as_the_library_does(RawEntry& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const RawMember& a, const RawMember& b) { return a.key < b.key; });
  RawEntry kept;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (i + 1 == members.size() || members[i + 1].key != members[i].key) kept.push_back(std::move(members[i]));
  members = std::move(kept);
}

}  // namespace

std::optional<std::vector<RawEntry>> raw_entries(std::string_view body) {
  RawCursor cursor(body);
  if (cursor.Peek() != '{') return std::nullopt;
  RawEntry top = members_of(cursor.Value());
  const std::string_view entries = raw_text_of(top, "entries");
  if (entries.empty()) return std::nullopt;
  RawEntry listed = members_of(entries);
  std::vector<RawEntry> out;
  if (entries.front() == '{') order_as_the_library_does(listed);
  if (entries == "null") return out;
  out.reserve(listed.size());
  for (const RawMember& entry : listed) out.push_back(members_of(entry.text));
  return out;
}

std::string_view raw_text_of(const RawEntry& entry, std::string_view key) {
  for (auto it = entry.rbegin(); it != entry.rend(); ++it)
    if (it->key == key) return it->text;
  return {};
}

}  // namespace vornd
