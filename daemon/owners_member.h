#pragma once
// One member of an owners reply's entry, as the daemon gave it, read either
// way (plain_owners.h, owners.h). Pure data.

#include <string_view>

namespace vornd {

// Both views point into the text the reader keeps.
struct OwnersMember {
  std::string_view key;
  // A string member: its text (unescaped, exact bytes, control bytes
  // included). Any other member: its value as compact JSON text.
  std::string_view value;
  bool isString = false;
  bool isNumber = false;
  // The value's JSON text exactly as the daemon wrote it, where the reader
  // parsed the reply in full; empty where it took the value from plain text
  // (a string of printable ASCII without escapes, or an integer's digits),
  // whose JSON text is `value` written out again.
  std::string_view text = {};
};

}  // namespace vornd
