#pragma once
// The listening address of -H and -P, looked up through the system resolver
// (IPv4 only), with the start-up line before it and, when it fails, the one
// line on standard error that names what did not resolve: the port when the
// port is at fault, else the host. Loop thread, before the loop runs.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "uvw/uvw.h"

// Whether a port text may go to the resolver. A text the resolver reads as
// a number (digits, maybe after blanks and a sign) must be plain digits
// worth 1 to 65535: the resolver would take 0 (or an empty text) for "any
// free port" and wrap 65536 and above modulo 65536, so the server would
// listen where its start line does not say. Any other text is a service
// name, which the services database decides on.
bool port_can_be_looked_up(std::string_view port);

// Which ports look_up_bind_address takes.
enum class PortChoice {
  named,     // a service name or 1-65535, as port_can_be_looked_up says
  any_free,  // "0" too: the kernel chooses (tests in one process, which must not race for a port)
};

// Prints "looking up HOST... ", checks the port and looks up (host, port);
// the last IPv4 entry of the result wins. None after one line on standard
// error: "cannot lookup " and the port or the host, or "no such address "
// and the host when it resolves to no IPv4 address.
std::optional<sockaddr_storage> look_up_bind_address(uvw::Loop& loop, const std::string& host, const std::string& port,
                                                     PortChoice choice = PortChoice::named);
