#include "whois/bind_address.h"

#include <netdb.h>

#include <cctype>
#include <cstring>

#include "util/print_line.h"

bool port_can_be_looked_up(std::string_view port) {
  if (port.empty()) return false;
  // What the resolver's own reading takes for a number: blanks, a sign, digits.
  std::size_t at = 0;
  while (at < port.size() && std::isspace(static_cast<unsigned char>(port[at]))) ++at;
  const std::size_t sign = at;
  if (at < port.size() && (port[at] == '+' || port[at] == '-')) ++at;
  const std::size_t digits = at;
  while (at < port.size() && std::isdigit(static_cast<unsigned char>(port[at]))) ++at;
  const bool number = digits < port.size() && at == port.size();
  if (!number) return true;                    // a service name
  if (sign != 0 || digits != 0) return false;  // blanks or a sign: not plainly a port
  unsigned long value = 0;
  for (const char c : port) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

std::optional<sockaddr_storage> look_up_bind_address(uvw::Loop& loop, const std::string& host, const std::string& port,
                                                     PortChoice choice) {
  util::print_line(stdout, "looking up " + host + "... ");
  if (!port_can_be_looked_up(port) && !(choice == PortChoice::any_free && port == "0")) {
    util::print_line(stderr, "cannot lookup " + port);
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  const auto request = loop.resource<uvw::GetAddrInfoReq>();
  int error = 0;
  request->on<uvw::ErrorEvent>([&error](uvw::ErrorEvent& event, uvw::GetAddrInfoReq&) { error = event.code(); });
  // The resolver takes an empty host for "no host" and gives the loopback
  // address: not what the operator asked for, so it does not resolve.
  const auto [found, results] = request->addrInfoSync(host, port, &hints);
  if (!found || host.empty()) {
    util::print_line(stderr, "cannot lookup " + (error == UV_EAI_SERVICE ? port : host));
    return std::nullopt;
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = results.get(); entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) chosen = entry;  // the last one wins
  }
  if (!chosen) {
    util::print_line(stderr, "no such address " + host);
    return std::nullopt;
  }
  sockaddr_storage address{};
  std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
  return address;
}
