#pragma once
// A JSON object whose members are all plain strings, taken apart in one pass
// without building a document: the shape of every resolve reply the daemon
// writes, read on the event-loop thread for each record of each answer.
// Pure; any thread.

#include <optional>
#include <string_view>
#include <vector>

namespace vornd {

// One member as it stands in the text: both are views into it.
struct PlainMember {
  std::string_view key;
  std::string_view value;
};

// The members of `text`, in order and duplicates kept, when it is one JSON
// object (blanks around and inside it where JSON allows them) whose keys and
// values are all strings of printable ASCII without escapes. Anything else,
// JSON or not, gives nullopt: the caller parses it in full, so that the two
// ways never disagree on what a body says.
std::optional<std::vector<PlainMember>> plain_string_members(std::string_view text);

}  // namespace vornd
