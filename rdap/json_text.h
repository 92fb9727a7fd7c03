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

// Whether `text` is exactly one JSON value (RFC 8259: blanks around it and
// inside allowed, strings of well-formed UTF-8 with only JSON's escapes,
// numbers finite as a double, as every reader can take them), so
// that it can go into an answer as it is. Nesting is walked without
// recursion: no depth can exhaust the stack.
bool is_json_value(std::string_view text);

// `text` percent-encoded for a URL's path segment: every byte but RFC 3986's
// unreserved ones as %XX.
std::string percent_encoded(std::string_view text);

}  // namespace rdap
