#pragma once
// The PROXY protocol header that a balancer (HAProxy's send-proxy and
// send-proxy-v2, nginx's stream module, the common cloud balancers) sends
// first on every connection it opens to a server: the client it took the
// connection from. Version 1 is a text line ("PROXY TCP4 192.0.2.9
// 192.0.2.1 51234 43\r\n", at most 107 bytes); version 2 a binary block (a
// 12-byte signature, then the version and command, the family, a length and
// the addresses, then optional fields, which are skipped). Believed only
// from a trusted proxy; the client's own bytes follow it. Pure.

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace whois {

struct ProxyHeader {
  enum class Status {
    need_more,  // a header so far: more bytes are needed
    done,       // a whole header of `length` bytes
    invalid,    // no header: not one, or not whole within the limit
  };
  Status status = Status::need_more;
  std::size_t length = 0;
  // The client it names: none for a header of the balancer's own (version
  // 1 UNKNOWN; version 2 LOCAL, as health checks send, or an address that
  // is not IP): the connection is then the balancer's.
  std::optional<sockaddr_storage> client;
};

// Reads the header at the start of `bytes`, which must be whole within
// `maxBytes` (version 1 within its own 107).
ProxyHeader read_proxy_header(std::string_view bytes, std::size_t maxBytes);

}  // namespace whois
