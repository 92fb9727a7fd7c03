#include "daemon/plain_owners.h"

#include <algorithm>

#include "daemon/plain_cursor.h"

namespace rpc {
namespace {

std::optional<PlainField> plain_field(PlainCursor& cursor) {
  const auto key = cursor.PlainString();
  if (!key || !cursor.Take(':')) return std::nullopt;
  const bool number = cursor.Peek() != '"';
  const auto value = number ? cursor.PlainNumber() : cursor.PlainString();
  if (!value) return std::nullopt;
  return PlainField{*key, *value, number};
}

// Sorted by key, the last of each repeated key kept, as the library's object holds them.
void order_as_the_library_does(PlainEntry& entry) {
  std::stable_sort(entry.begin(), entry.end(), [](const PlainField& a, const PlainField& b) { return a.key < b.key; });
  auto kept = entry.begin();
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (std::next(it) != entry.end() && std::next(it)->key == it->key) continue;
    *kept++ = *it;
  }
  entry.erase(kept, entry.end());
}

std::optional<PlainEntry> plain_entry(PlainCursor& cursor) {
  if (!cursor.Take('{')) return std::nullopt;
  PlainEntry entry;
  if (!cursor.Take('}')) {
    do {
      auto field = plain_field(cursor);
      if (!field) return std::nullopt;
      entry.push_back(*field);
    } while (cursor.Take(','));
    if (!cursor.Take('}')) return std::nullopt;
  }
  order_as_the_library_does(entry);
  for (const PlainField& field : entry)
    if (field.key == "encrypted_value" && field.number) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<std::vector<PlainEntry>> plain_owners_entries(std::string_view body) {
  PlainCursor cursor(body);
  if (!cursor.Take('{')) return std::nullopt;
  const auto key = cursor.PlainString();
  if (!key || *key != "entries" || !cursor.Take(':') || !cursor.Take('[')) return std::nullopt;
  std::vector<PlainEntry> entries;
  if (!cursor.Take(']')) {
    do {
      auto entry = plain_entry(cursor);
      if (!entry) return std::nullopt;
      entries.push_back(std::move(*entry));
    } while (cursor.Take(','));
    if (!cursor.Take(']')) return std::nullopt;
  }
  if (!cursor.Take('}') || !cursor.AtEnd()) return std::nullopt;
  return entries;
}

}  // namespace rpc
