#include "daemon/plain_object.h"

#include "daemon/plain_cursor.h"

namespace vornd {

std::optional<std::vector<PlainMember>> plain_string_members(std::string_view text) {
  PlainCursor cursor(text);
  if (!cursor.Take('{')) return std::nullopt;
  std::vector<PlainMember> members;
  members.reserve(2);  // a resolve reply's nonce and sealed value: one allocation
  // The empty object is settled here because the loop below demands a key, which also rejects a
  // trailing comma.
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

}  // namespace vornd
