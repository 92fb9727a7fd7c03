#pragma once
// This server's absolute base URL as a client reached it, for the links of
// an answer and the bootstrap file: from the request's Host, or from what a
// proxy in front forwards (X-Forwarded-Host, X-Forwarded-Proto) when the
// caller believes it. Pure.

#include <string>
#include <string_view>

namespace rdap {

struct RequestHost {
  std::string_view host;            // Host, as received; empty: none
  std::string_view forwardedHost;   // X-Forwarded-Host; empty: none
  std::string_view forwardedProto;  // X-Forwarded-Proto; empty: none
  // Only a proxy the operator trusts may say which host and scheme the
  // client asked for; from anyone else the headers are ignored.
  bool forwardedBelieved = false;
};

// "SCHEME://HOST/": http, or https when a believed proxy says so; the host
// (with its port) from a believed X-Forwarded-Host, else from Host. The
// last element of a forwarded list is taken, the one the nearest proxy
// wrote. Empty when the host is absent or not a host name, an IPv4 address
// or a bracketed IPv6 address with an optional port: the answer then has
// no links rather than links to a name the client made up.
std::string base_url(const RequestHost& request);

// Whether `text` is "HOST" or "HOST:PORT" as above.
bool is_host_text(std::string_view text);

}  // namespace rdap
