#pragma once
// The listening socket a service manager may hand over at start (systemd's
// socket activation: LISTEN_PID names the process the sockets are meant for,
// LISTEN_FDS how many there are, from descriptor 3 on, LISTEN_FDNAMES their
// FileDescriptorName= names). WHOIS serves exactly one: the unit's one
// ListenStream= socket, which with BindIPv6Only=both takes IPv4 and IPv6
// clients alike. A second socket named "rdap" is the HTTP front end's
// (rdap/listen_address.h takes it) and is passed over here.
//
// Done by hand rather than through libsystemd's sd_listen_fds: the protocol
// is these two variables, and the board's package then needs no library
// beyond what it already links. Start-up thread only.

#include <sys/socket.h>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace socket_activation {

// The first descriptor a service manager passes.
constexpr int kFirstPassedFd = 3;
// The name of the HTTP front end's socket, which is not WHOIS's.
constexpr std::string_view kHttpSocketName = "rdap";

// What the variables (nullptr when unset) say to the process `selfPid`: no
// socket (LISTEN_PID unset or another process's, LISTEN_FDS=0, or only the
// HTTP socket passed), the descriptor to serve (the one not named
// kHttpSocketName), or why what was passed cannot be served (a malformed
// variable, or more than one socket besides the HTTP one). Pure.
util::Result<std::optional<int>> passed_listen_fd(const char* listenPid, const char* listenFds,
                                                  const char* listenFdNames, long selfPid);

// passed_listen_fd for this process's environment, and then a check that the
// descriptor is a listening TCP socket; it is marked close-on-exec. The
// variables are left in place: the server starts no other program, and
// changing the environment while the messaging threads run would race them.
util::Result<std::optional<int>> take_passed_listen_socket();

// The start line's form of a socket's local address: "0.0.0.0:43",
// "[::]:43"; "?" when it is not an IP address. Pure.
std::string address_text(const sockaddr_storage& address);

}  // namespace socket_activation
