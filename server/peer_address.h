#pragma once
// A client's source address as the admission caps count it. IPv4 and IPv6
// peers both; an IPv4-mapped IPv6 peer (::ffff:a.b.c.d, as a dual-stack
// listener sees IPv4 clients) is the IPv4 address a.b.c.d, so one client
// counts once whichever socket it came through. Pure: no sockets.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/result.h"

class PeerAddress {
 public:
  // From a peer's socket address (AF_INET or AF_INET6; the port is ignored).
  static util::Result<PeerAddress> From(const sockaddr_storage& address);

  // Numeric text: "127.0.0.1", "::1"; a mapped address shows as IPv4.
  std::string Text() const;
  bool IsV4() const { return v4; }

  // Ordered, for std::map: a hash table keyed by addresses a stranger
  // picks could be flooded with collisions.
  friend auto operator<=>(const PeerAddress&, const PeerAddress&) = default;

 private:
  PeerAddress() = default;

  // IPv4 in the first four bytes, the rest zero.
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;
};
