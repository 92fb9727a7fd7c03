#pragma once
// Makes a client-supplied name safe for one log line.

#include <string>
#include <string_view>

// Every byte outside 0x20..0x7E, and the backslash, becomes \xNN (two
// lowercase hex digits), so a name can neither break the line nor drive the
// operator's terminal. Printable ASCII stays as it is.
std::string escape_for_log(std::string_view name);
