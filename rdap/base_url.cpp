#include "rdap/base_url.h"

namespace rdap {
namespace {

// A DNS name's bytes (no more is needed of a host a client was told).
constexpr std::size_t kMaxHostBytes = 255;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view last_element(std::string_view list) {
  const std::size_t comma = list.rfind(',');
  return trimmed(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_host_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostBytes) return false;
  std::string_view host = text;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : text.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    const std::string_view rest = text.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)));
  }
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (!is_port(text.substr(colon + 1))) return false;
    host = text.substr(0, colon);
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!is_name_char(c)) return false;
  return true;
}

std::string base_url(const RequestHost& request) {
  std::string_view host = trimmed(request.host);
  std::string_view scheme = "http";
  if (request.forwardedBelieved) {
    if (const std::string_view forwarded = last_element(request.forwardedHost); !forwarded.empty()) host = forwarded;
    if (last_element(request.forwardedProto) == "https") scheme = "https";
  }
  if (!is_host_text(host)) return {};
  std::string url(scheme);
  url += "://";
  url += host;
  url += '/';
  return url;
}

}  // namespace rdap
