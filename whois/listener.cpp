#include "whois/listener.h"

#include <cstdio>
#include <optional>

#include "util/print_line.h"
#include "uvw/addr.h"
#include "whois/socket_activation.h"

int Listener::Listen(const std::pair<std::string, std::string>& address, PortChoice choice, int backlog) {
  // A socket handed over by systemd replaces the lookup and the bind.
  const auto passed = socket_activation::take_passed_listen_socket();
  if (!passed.Ok()) {
    util::print_line(stderr, passed.Error());
    return 1;
  }
  const std::optional<int> passedFd = passed.Value();
  const auto& [hostName, port] = address;
  std::optional<sockaddr_storage> chosen;
  if (!passedFd) {
    chosen = look_up_bind_address(loop, hostName, port, choice);
    if (!chosen) return 1;
  }

  handle = loop.resource<uvw::TCPHandle>();
  // Past the batch the connection is left pending: libuv then stops
  // polling the socket until it is taken, at the end of this turn.
  handle->on<uvw::ListenEvent>([this](uvw::ListenEvent&, uvw::TCPHandle&) {
    if (batch.Take()) AcceptOne();
  });
  handle->on<uvw::ErrorEvent>([this](uvw::ErrorEvent& error, uvw::TCPHandle&) { OnError(error); });
  if (passedFd) {
    if (handle->open(*passedFd) != 0) return Fail();
    util::print_line(stdout, "serving socket from systemd: " + socket_activation::address_text(handle->sock()));
  } else {
    util::print_line(stdout, "bind to " + hostName + " on " + port);
    if (handle->bind(uvw::as_sockaddr(*chosen)) != 0) return Fail();
  }
  // On a passed socket this only sets the backlog: systemd listens already.
  if (handle->listen(backlog) != 0) return Fail();
  serving = true;
  return 0;
}

int Listener::Fail() {
  Close();
  return 1;
}

void Listener::Close() {
  if (handle) handle->close();
}

unsigned Listener::Port() const { return uvw::port_of(handle->sock()); }

void Listener::OnError(const uvw::ErrorEvent& error) {
  util::print_line(stderr, std::string("failed: ") + error.what());
  // Before listening this is a bind or listen failure and Listen gives up;
  // afterwards one failed connection must not end the service for everyone.
  if (!serving) handle->close();
}

void Listener::TurnEnded() {
  if (batch.TurnEnded() && !handle->closing()) AcceptOne();
}

void Listener::AcceptOne() {
  auto connection = loop.resource<uvw::TCPHandle>();
  if (!connection) return;
  if (handle->accept(*connection) != 0) {  // reported by the error handler above
    connection->close();
    return;
  }
  accepted(*connection);
}
