#pragma once
// A client's source address as the caps and the query rate count it: an
// IPv4 address, or the /64 prefix of an IPv6 address, since any IPv6 host
// may pick freely among the 2^64 addresses of its network. An IPv4-mapped
// IPv6 peer (::ffff:a.b.c.d, as a dual-stack listener sees IPv4 clients) is
// the IPv4 address a.b.c.d, so one client counts once whichever socket it
// came through. A trusted proxy (limits/trusted_proxies.h) is a key of its
// own, whole (an IPv6 proxy by all 128 bits), apart from the clients of its
// network: its connections carry many clients, and have a cap of their own.
// Pure: no sockets.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/result.h"

class TrustedProxies;

class PeerAddress {
 public:
  // From a peer's socket address (AF_INET or AF_INET6; the port is ignored,
  // and so are the last 64 bits of an IPv6 address).
  static util::Result<PeerAddress> From(const sockaddr_storage& address);
  // The same, marked as a proxy when `trusted` holds it.
  static util::Result<PeerAddress> From(const sockaddr_storage& address, const TrustedProxies& trusted);

  // Numeric text: "127.0.0.1"; an IPv6 key as its prefix, "2001:db8:1:2::/64"
  // ("::/64" for ::1); a mapped address shows as IPv4; an IPv6 proxy shows
  // whole ("::1").
  std::string Text() const;
  bool IsV4() const { return v4; }
  bool IsProxy() const { return proxy; }

  // Ordered, for std::map: a hash table keyed by addresses a stranger
  // picks could be flooded with collisions.
  friend auto operator<=>(const PeerAddress&, const PeerAddress&) = default;

 private:
  PeerAddress() = default;

  // IPv4 in the first four bytes, an IPv6 prefix in the first eight (a
  // proxy's in all sixteen); the rest zero.
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;
  bool proxy = false;
};
