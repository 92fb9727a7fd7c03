#pragma once
// The proxies the operator named (-T): addresses and prefixes whose word on
// who the client is (X-Forwarded-For over HTTP, the PROXY protocol header on
// the WHOIS port) is believed. From every other peer such words are ignored.
// Empty, the default: nobody's word is believed, loopback's neither, since
// any local process could otherwise name any client. Pure: no sockets.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.h"

class TrustedProxies {
 public:
  // One address or prefix: "127.0.0.1", "10.1.0.0/16", "::1",
  // "2001:db8::/48". An IPv4 entry also matches the IPv4-mapped IPv6 form
  // of its addresses (::ffff:a.b.c.d, as a dual-stack socket shows them).
  // Bits past the prefix are ignored. Fails, naming why, on anything else.
  util::Result<bool> Add(std::string_view text);

  // Whether `address` (AF_INET or AF_INET6; the port is ignored) is one of
  // them. Anything else is not.
  bool Contains(const sockaddr_storage& address) const;
  bool Empty() const { return entries.empty(); }

 private:
  struct Entry {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    unsigned bits = 0;                     // the prefix length
    bool v4 = false;
  };

  // At most a handful: a walk is cheaper than any index.
  std::vector<Entry> entries;
};
