// Socket address helpers for numeric IPv4 and IPv6 addresses.
#pragma once

#include <string>

#include <sys/socket.h>

namespace uvw {

// Fills out from a numeric address ("127.0.0.1", "::1") and a port. Returns
// false, leaving out with family AF_UNSPEC, if ip is neither IPv4 nor IPv6 or
// the port is out of range.
bool make_address(const std::string& ip, unsigned port, sockaddr_storage& out) noexcept;

// The port of an AF_INET or AF_INET6 address in host order; 0 otherwise.
unsigned port_of(const sockaddr_storage& addr) noexcept;

// The numeric text of the address without the port; "" if it is not IP.
std::string ip_of(const sockaddr_storage& addr);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d, as a dual-stack listener
// reports IPv4 peers) as the plain IPv4 address with the same port; any
// other address as it is. So one client has one address, however the
// listening socket was made.
sockaddr_storage unmapped(const sockaddr_storage& addr) noexcept;

inline const sockaddr& as_sockaddr(const sockaddr_storage& addr) noexcept {
  return reinterpret_cast<const sockaddr&>(addr);
}

}  // namespace uvw
