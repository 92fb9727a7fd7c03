#include "rdap/route.h"

namespace rdap {
namespace {

constexpr std::string_view kDomainPrefix = "/domain/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Why a decoded name cannot be one, or empty when it can.
std::string name_fault(std::string_view name) {
  if (name.empty()) return "No name was given.";
  if (!is_utf8(name)) return "The name is not UTF-8.";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "The name holds a control character.";
    if (c == '/') return "The name holds a slash.";
  }
  return {};
}

Route domain_route(std::string_view encoded) {
  if (encoded.find('/') != std::string_view::npos) return {RouteKind::not_found, {}, {}};
  auto name = percent_decode(encoded);
  if (!name) return {RouteKind::bad_request, {}, "The name's percent-encoding is broken."};
  if (!name->empty() && name->back() == '.') name->pop_back();
  std::string why = name_fault(*name);
  if (!why.empty()) return {RouteKind::bad_request, {}, std::move(why)};
  return {RouteKind::domain, std::move(*name), {}};
}

}  // namespace

Route route_request(std::string_view method, std::string_view path, std::size_t maxPathBytes) {
  if (method != "GET" && method != "HEAD") return {RouteKind::method_not_allowed, {}, {}};
  if (path.size() > maxPathBytes) return {RouteKind::uri_too_long, {}, {}};
  if (path == "/") return {RouteKind::page, {}, {}};
  if (path == "/page.js") return {RouteKind::script, {}, {}};
  if (path == "/page.css") return {RouteKind::style, {}, {}};
  if (path == "/help") return {RouteKind::help, {}, {}};
  if (path == "/bootstrap/dns.json") return {RouteKind::bootstrap, {}, {}};
  if (path == "/domain" || path == "/domain/") return {RouteKind::bad_request, {}, "No name was given."};
  if (path.starts_with(kDomainPrefix)) return domain_route(path.substr(kDomainPrefix.size()));
  return {RouteKind::not_found, {}, {}};
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      length = 2, min = 0x80, code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3, min = 0x800, code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xc0) != 0x80) return false;
      code = (code << 6) | (p[k] & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    p += length;
  }
  return true;
}

}  // namespace rdap
