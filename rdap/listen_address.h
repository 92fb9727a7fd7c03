#pragma once
// The address of -W HOST:PORT ("127.0.0.1:8080", "[::]:8080", "localhost:80")
// and the socket a service manager may pass for it by name
// (FileDescriptorName= in the unit, LISTEN_FDNAMES in the environment).

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace rdap {

// The socket unit's FileDescriptorName= for the HTTP socket.
inline constexpr std::string_view kSocketName = "rdap";

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "HOST:PORT" at its last colon; an IPv6 host is written in
// brackets. Fails for a missing host or port, or an IPv6 host without
// brackets. Pure.
util::Result<HostPort> split_host_port(std::string_view text);

// Looks HOST and PORT up through the system resolver (numeric port 1-65535
// or a service name), IPv4 or IPv6, the first result. Start-up only: it blocks.
util::Result<sockaddr_storage> look_up_listen_address(const HostPort& where);

// A listening TCP socket on `address` (IPv6 "::" takes IPv4 clients too),
// non-blocking and close-on-exec, or why not ("cannot bind: reason").
util::Result<int> open_listen_socket(const sockaddr_storage& address, int backlog);

// Which passed descriptor carries `name`: LISTEN_PID must be `selfPid`,
// LISTEN_FDS their count (from descriptor 3 on), LISTEN_FDNAMES their names
// separated by colons. None when nothing is passed or no name matches;
// fails for malformed variables. Pure.
util::Result<std::optional<int>> passed_fd_named(const char* listenPid, const char* listenFds,
                                                 const char* listenFdNames, long selfPid, std::string_view name);

// The HTTP listening socket at start-up: the one systemd passed under
// kSocketName if any (it wins over -W, as the WHOIS socket wins over -H and
// -P), else a socket bound to `hostPort` (-W's text), else none (HTTP off).
// Fails with the line to print: a malformed -W, a host or port that does
// not resolve, a bind that fails, or malformed LISTEN_* variables. The
// descriptor is close-on-exec and non-blocking. Start-up only: it blocks.
util::Result<std::optional<int>> take_http_listen_socket(const std::optional<std::string>& hostPort, int backlog);

}  // namespace rdap
