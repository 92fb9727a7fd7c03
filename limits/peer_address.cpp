#include "limits/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "limits/trusted_proxies.h"
#include "uvw/addr.h"

namespace {

// An IPv6 key is its /64.
constexpr std::size_t kIPv6PrefixBytes = 8;

}  // namespace

util::Result<PeerAddress> PeerAddress::From(const sockaddr_storage& given) {
  // A dual-stack listener reports IPv4 clients as ::ffff:a.b.c.d: one
  // client, one address, however the socket was made.
  const sockaddr_storage address = uvw::unmapped(given);
  PeerAddress peer;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(peer.bytes.data(), &in.sin_addr, 4);
    peer.v4 = true;
    return peer;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    // The interface half is the host's own choice: the network counts.
    std::memcpy(peer.bytes.data(), in6.sin6_addr.s6_addr, kIPv6PrefixBytes);
    return peer;
  }
  return util::Fail("not an IP address");
}

util::Result<PeerAddress> PeerAddress::From(const sockaddr_storage& given, const TrustedProxies& trusted) {
  auto peer = From(given);
  if (!peer.Ok() || !trusted.Contains(given)) return peer;
  PeerAddress proxy = peer.Value();
  proxy.proxy = true;
  const sockaddr_storage address = uvw::unmapped(given);
  if (address.ss_family == AF_INET6)
    std::memcpy(proxy.bytes.data(), reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr, 16);
  return proxy;
}

std::string PeerAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text)) return "?";
  return v4 || proxy ? std::string(text) : std::string(text) + "/64";
}
