#include "rdap/forwarded_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace rdap {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal port, 0 to 65535: only checked, the port counts for nothing.
bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

std::optional<sockaddr_storage> parse(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (::inet_pton(AF_INET, copy.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    v4.sin_family = AF_INET;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET6, copy.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    v6.sin6_family = AF_INET6;
  }
  return address;
}

}  // namespace

std::optional<sockaddr_storage> forwarded_address(std::string_view element) {
  const std::string_view text = trimmed(element);
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return std::nullopt;
    return parse(text.substr(1, close - 1), AF_INET6);
  }
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    // One colon: IPv4 with a port (an IPv6 address has at least two).
    if (!is_port(text.substr(colon + 1))) return std::nullopt;
    return parse(text.substr(0, colon), AF_INET);
  }
  if (auto v4 = parse(text, AF_INET)) return v4;
  return parse(text, AF_INET6);
}

std::optional<sockaddr_storage> forwarded_client(std::string_view header, const TrustedProxies& trusted) {
  std::optional<sockaddr_storage> nearest;
  std::string_view rest = header;
  for (;;) {
    const std::size_t comma = rest.rfind(',');
    const std::string_view element = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    const auto address = forwarded_address(element);
    if (!address) return nearest;
    nearest = address;
    if (!trusted.Contains(*address) || comma == std::string_view::npos) return nearest;
    rest = rest.substr(0, comma);
  }
}

sockaddr_storage client_address(const sockaddr_storage& peer, std::optional<std::string_view> header,
                                const TrustedProxies& trusted) {
  if (!header || !trusted.Contains(peer)) return peer;
  return forwarded_client(*header, trusted).value_or(peer);
}

}  // namespace rdap
