#pragma once
// Makes a client-supplied name safe for one log line.

#include <cstddef>
#include <string>
#include <string_view>

// Every byte outside 0x20..0x7E, and the backslash, becomes \xNN (two
// lowercase hex digits), so a name can neither break the line nor drive the
// operator's terminal. Printable ASCII stays as it is.
std::string escape_for_log(std::string_view name);

// Names longer than this are shortened in the lookup line: enough for any
// real name, and a 64 KiB one cannot fill the log with a quarter of a
// megabyte of escapes.
inline constexpr std::size_t kMaxLoggedNameBytes = 256;

// The name as the lookup line shows it: escaped as above; one longer than
// kMaxLoggedNameBytes shows its first kMaxLoggedNameBytes bytes, then
// "... (N bytes)" with its whole length.
std::string name_for_log(std::string_view name);
