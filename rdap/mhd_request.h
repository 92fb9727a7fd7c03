#pragma once
// What the HTTP library tells of a request: its peer and client as the
// caps and the rate count them, its head as parsed, and the site its
// answer links to. Reads only; answers nothing.

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string>

#include <microhttpd.h>

#include "limits/peer_address.h"
#include "limits/trusted_proxies.h"
#include "rdap/rdap_answer.h"
#include "rdap/request_check.h"

namespace rdap {

// The peer as the caps count it: a trusted proxy is marked as one. None
// for an address that is neither IPv4 nor IPv6.
std::optional<PeerAddress> peer_of(const sockaddr* address, const TrustedProxies& trusted);
std::optional<PeerAddress> peer_of(MHD_Connection* connection, const TrustedProxies& trusted);
// Whether the connection's peer is a proxy the operator trusts (-T): only
// then are its forwarded headers (X-Forwarded-For and the like) believed.
bool from_trusted_proxy(MHD_Connection* connection, const TrustedProxies& trusted);
// The client a query's rate and its share of the daemon are charged to.
std::optional<PeerAddress> client_of(MHD_Connection* connection, const TrustedProxies& trusted);
// The bytes of the request's header lines, as the library holds them.
std::size_t header_bytes(MHD_Connection* connection);
// The head as the library parsed it; `targetBytes`, the target's length
// when the library first showed it.
RequestHead head_of(MHD_Connection* connection, const char* method, const char* url, const char* version,
                    std::size_t targetBytes);
// The request says a body follows.
bool has_body(MHD_Connection* connection);
// Where the answer's links point, and the WHOIS server it names.
AnswerSite site_of(MHD_Connection* connection, const TrustedProxies& trusted, const std::string& whoisHost);

}  // namespace rdap
