#include "rdap/request_check.h"

#include <cctype>

namespace rdap {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A field name is a token: visible characters other than the separators.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// A field value: visible bytes, spaces and tabs (bytes over 0x7f pass as
// opaque, as HTTP allows).
bool is_field_value(std::string_view value) {
  for (const unsigned char c : value)
    if (is_control(c) && c != '\t') return false;
  return true;
}

HeadCheck refused(std::string why) { return HeadCheck{false, std::move(why), {}}; }

// "http://authority/path?query" to "/path?query"; an origin-form target as it is.
std::optional<std::string_view> origin_form(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!starts_with_ignoring_case(target, scheme)) continue;
    const std::string_view rest = target.substr(scheme.size());
    const std::size_t slash = rest.find_first_of("/?");
    if (slash == 0) return std::nullopt;  // no authority
    // An empty path is "/" ("http://host" and "http://host?x" alike).
    if (slash == std::string_view::npos || rest[slash] == '?') return std::string_view("/");
    return rest.substr(slash);
  }
  return target;
}

}  // namespace

HeadCheck check_request_head(const RequestHead& head) {
  if (head.targetCut) return refused("The request target holds a NUL byte.");
  for (const unsigned char c : head.target)
    if (c <= 0x20 || c == 0x7f) return refused("The request target holds a control character or a space.");
  unsigned lengths = 0, encodings = 0, hosts = 0;
  for (const auto& [name, value] : head.headers) {
    if (!is_token(name)) return refused("A header's name is not a token.");
    if (!is_field_value(value)) return refused("A header holds a control character.");
    if (equal_ignoring_case(name, "Content-Length")) ++lengths;
    if (equal_ignoring_case(name, "Transfer-Encoding")) ++encodings;
    if (equal_ignoring_case(name, "Host")) ++hosts;
  }
  if (lengths > 1) return refused("The request has more than one Content-Length header.");
  if (lengths != 0 && encodings != 0) return refused("The request has both Content-Length and Transfer-Encoding.");
  if (hosts > 1) return refused("The request has more than one Host header.");
  if (hosts == 0 && head.version == "HTTP/1.1") return refused("An HTTP/1.1 request needs a Host header.");
  const auto target = origin_form(head.target);
  if (!target) return refused("The request target has no path.");
  return HeadCheck{true, {}, *target};
}

}  // namespace rdap
