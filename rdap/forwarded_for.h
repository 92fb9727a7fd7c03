#pragma once
// The client behind the proxies the operator trusts (limits/trusted_proxies.h):
// each proxy on the way appends to X-Forwarded-For the address it took the
// request from, so the list is read from the right, and the client is the
// first address that is not itself a trusted proxy. Whatever stands to its
// left was written by the client or by a proxy we do not know, and is not
// believed. Pure.

#include <sys/socket.h>

#include <optional>
#include <string_view>

#include "limits/trusted_proxies.h"

namespace rdap {

// The client `header` names, read as above: when every address in it is a
// trusted proxy, the leftmost. An element may be a bare IPv4 or IPv6
// address, "[IPv6]" or either with ":port" (blanks around it ignored). An
// element that is no address ends the walk at the nearest one read to its
// right; none when there is no such (the last element is no address), so
// that a malformed header counts the proxy itself. Several header lines are
// one list, joined with commas in their order.
std::optional<sockaddr_storage> forwarded_client(std::string_view header, const TrustedProxies& trusted);

// The client of a request from `peer` carrying `header` (none: it has no
// X-Forwarded-For): from a trusted proxy, the one the header names, or the
// proxy itself when it names none; from any other peer, the peer, whatever
// it wrote.
sockaddr_storage client_address(const sockaddr_storage& peer, std::optional<std::string_view> header,
                                const TrustedProxies& trusted);

// One element as above, or none.
std::optional<sockaddr_storage> forwarded_address(std::string_view element);

}  // namespace rdap
