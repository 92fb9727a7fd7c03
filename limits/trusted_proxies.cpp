#include "limits/trusted_proxies.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <string>

#include "uvw/addr.h"

namespace {

// Whether the first `bits` bits of `a` and `b` agree.
bool same_prefix(const std::uint8_t* a, const std::uint8_t* b, unsigned bits) {
  const unsigned whole = bits / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

util::Result<bool> TrustedProxies::Add(std::string_view text) {
  const std::string given(text);
  const std::size_t slash = text.find('/');
  const std::string address(text.substr(0, slash));
  Entry entry;
  if (::inet_pton(AF_INET, address.c_str(), entry.bytes.data()) == 1) {
    entry.v4 = true;
  } else if (::inet_pton(AF_INET6, address.c_str(), entry.bytes.data()) != 1) {
    return util::Fail("not an IPv4 or IPv6 address: " + given);
  }
  const unsigned most = entry.v4 ? 32 : 128;
  entry.bits = most;
  if (slash != std::string_view::npos) {
    const std::string_view prefix = text.substr(slash + 1);
    unsigned bits = 0;
    const auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    if (prefix.empty() || error != std::errc() || end != prefix.data() + prefix.size() || bits > most)
      return util::Fail("not a prefix length from 0 to " + std::to_string(most) + ": " + given);
    entry.bits = bits;
  }
  entries.push_back(entry);
  return true;
}

bool TrustedProxies::Contains(const sockaddr_storage& given) const {
  const sockaddr_storage address = uvw::unmapped(given);
  const std::uint8_t* bytes = nullptr;
  bool v4 = false;
  if (address.ss_family == AF_INET) {
    bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    v4 = true;
  } else if (address.ss_family == AF_INET6) {
    bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr;
  } else {
    return false;
  }
  for (const Entry& entry : entries) {
    if (entry.v4 == v4 && same_prefix(entry.bytes.data(), bytes, entry.bits)) return true;
  }
  return false;
}
