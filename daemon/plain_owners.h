#pragma once
// An owners reply of the shape the daemon writes, taken apart in one pass
// without building a JSON document: on the event-loop thread, the document
// of a two-entry reply cost ten times more than everything else done with
// it. Pure; any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "daemon/owners_member.h"

namespace vornd {

// One member of an entry, as it stands in the text: both are views into it;
// the value is a string's text without its quotes, or a number's digits.
using PlainField = OwnersMember;
// An entry's members in the order the JSON library walks an object's: by
// key in byte order, only the last of a repeated key kept.
using PlainEntry = std::vector<PlainField>;

// The entries of `body` when it is {"entries":[...]} (blanks where JSON allows
// them) and each entry is an object whose keys are strings and whose values
// are strings or integers, all in the plain forms of plain_cursor.h, with an
// "encrypted_value", if there is one, that is a string. Anything else, JSON
// or not, gives nullopt: the caller parses it in full, so that the two ways
// never disagree on what a reply says.
std::optional<std::vector<PlainEntry>> plain_owners_entries(std::string_view body);

}  // namespace vornd
