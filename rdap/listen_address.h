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

// Which passed descriptor carries `name`: LISTEN_PID must be `selfPid`,
// LISTEN_FDS their count (from descriptor 3 on), LISTEN_FDNAMES their names
// separated by colons. None when nothing is passed or no name matches;
// fails for malformed variables. Pure.
util::Result<std::optional<int>> passed_fd_named(const char* listenPid, const char* listenFds,
                                                 const char* listenFdNames, long selfPid, std::string_view name);

}  // namespace rdap
