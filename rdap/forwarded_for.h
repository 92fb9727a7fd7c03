#pragma once
// The client behind a reverse proxy on the same machine (the TLS proxy of
// the README): the proxy names it in X-Forwarded-For, and the query rate
// must count that client, not the proxy that carries everyone. Pure.

#include <sys/socket.h>

#include <optional>
#include <string_view>

namespace rdap {

// Whether a peer is this machine: 127.0.0.0/8, ::1, or ::ffff:127.x.y.z.
bool is_loopback(const sockaddr_storage& peer);

// The address the nearest proxy added: the last element of an
// X-Forwarded-For list, a bare IPv4 or IPv6 address (blanks around it
// ignored). None for anything else, so a malformed header counts the proxy.
std::optional<sockaddr_storage> forwarded_client(std::string_view header);

}  // namespace rdap
