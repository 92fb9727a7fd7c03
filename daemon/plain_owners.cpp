#include "daemon/plain_owners.h"

#include <algorithm>

#include "daemon/plain_cursor.h"

namespace vornd {
namespace {

// Fields of an entry that are sorted without a buffer, and room made for at once.
constexpr std::size_t kFewFields = 16;

std::optional<PlainField> plain_field(PlainCursor& cursor) {
  const auto key = cursor.PlainString();
  if (!key || !cursor.Take(':')) return std::nullopt;
  const bool number = cursor.Peek() != '"';
  const auto value = number ? cursor.PlainNumber() : cursor.PlainString();
  if (!value) return std::nullopt;
  return PlainField{*key, *value, !number, number};
}

// Sorted by key, the last of each repeated key kept, as the library's object holds them.
void order_as_the_library_does(PlainEntry& entry) {
  const auto byKey = [](const PlainField& a, const PlainField& b) { return a.key < b.key; };
  // An entry of the daemon's has a handful of fields: sorted in place, where
  // the general sort would take a buffer for them.
  if (entry.size() <= kFewFields) {
    for (auto it = entry.begin(); it != entry.end(); ++it)
      std::rotate(std::upper_bound(entry.begin(), it, *it, byKey), it, it + 1);
  } else {
    std::stable_sort(entry.begin(), entry.end(), byKey);
  }
  auto kept = entry.begin();
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (std::next(it) != entry.end() && std::next(it)->key == it->key) continue;
    *kept++ = *it;
  }
  entry.erase(kept, entry.end());
}

// `entry` is the caller's, used again for every entry of a reply, so that
// each entry kept is allocated once at its size.
bool plain_entry(PlainCursor& cursor, PlainEntry& entry) {
  entry.clear();
  if (!cursor.Take('{')) return false;
  if (!cursor.Take('}')) {
    do {
      auto field = plain_field(cursor);
      if (!field) return false;
      entry.push_back(*field);
    } while (cursor.Take(','));
    if (!cursor.Take('}')) return false;
  }
  order_as_the_library_does(entry);
  for (const PlainField& field : entry)
    if (field.key == "encrypted_value" && field.isNumber) return false;
  return true;
}

}  // namespace

std::optional<std::vector<PlainEntry>> plain_owners_entries(std::string_view body) {
  PlainCursor cursor(body);
  if (!cursor.Take('{')) return std::nullopt;
  const auto key = cursor.PlainString();
  if (!key || *key != "entries" || !cursor.Take(':') || !cursor.Take('[')) return std::nullopt;
  std::vector<PlainEntry> entries;
  if (!cursor.Take(']')) {
    PlainEntry entry;
    entry.reserve(kFewFields);
    do {
      if (!plain_entry(cursor, entry)) return std::nullopt;
      entries.emplace_back(entry.begin(), entry.end());
    } while (cursor.Take(','));
    if (!cursor.Take(']')) return std::nullopt;
  }
  if (!cursor.Take('}') || !cursor.AtEnd()) return std::nullopt;
  return entries;
}

}  // namespace vornd
