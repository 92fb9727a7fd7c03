#pragma once
// The JSON text of an owners reply's entry members, exactly as the daemon
// wrote them. The JSON library keeps values, not their spelling (1.50 comes
// back as 1.5, an object's members sorted by key, "\u00e9" as its bytes),
// and a front end that shows a value as given needs the text. For a body the
// library has read already: the scan trusts it to be one valid JSON value.
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornd {

struct RawMember {
  std::string key;        // decoded, as the library gives it
  std::string_view text;  // a view into the body
};
// An entry's members in text order, a repeated key each time it came: an
// object's members, an array's elements keyed "0", "1", ..., any other value
// as one member keyed "" (as the library's items() walks them).
using RawEntry = std::vector<RawMember>;

// The entries of `body`, in the order the library walks them: an array's in
// order, an object's by key in byte order (the last of a repeated key), any
// other value but null as one entry. None when the body is not an object
// with a member "entries".
std::optional<std::vector<RawEntry>> raw_entries(std::string_view body);

// The text of the last member keyed `key` (the one the library keeps), or empty.
std::string_view raw_text_of(const RawEntry& entry, std::string_view key);

}  // namespace vornd
