#pragma once
// Writing JSON text by hand, where a value must go out exactly as the daemon
// gave it (a number's own spelling, an object's member order): only strings
// are escaped here; raw JSON values are appended as they are. Pure.

#include <string>
#include <string_view>

namespace rdap {

// Appends `text` as a JSON string: quotes, the two escapes JSON requires,
// control bytes as \u00XX, and each byte of malformed UTF-8 as U+FFFD, so
// that the output is always valid JSON in UTF-8.
void append_json_string(std::string& out, std::string_view text);

std::string json_string(std::string_view text);

}  // namespace rdap
