#pragma once
// The WHOIS front end's listening socket: the address of -H and -P looked up
// and bound, or the socket systemd hands over; and its accepts, taken in
// batches of at most Limits::acceptBatch a turn of the loop. Past the batch
// a connection is left pending (libuv then stops polling the socket) until
// TurnEnded takes it, so that a flood of connects cannot hold the loop.
// Loop thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "uvw/uvw.h"
#include "whois/accept_batch.h"
#include "whois/bind_address.h"

class Listener {
 public:
  // `accepted` gets each connection accepted, on a fresh handle of the loop
  // (not reading yet); it may take it over or close it.
  using Accepted = std::function<void(uvw::TCPHandle& connection)>;

  Listener(uvw::Loop& loop, std::size_t acceptBatch, Accepted accepted)
      : loop(loop), batch(acceptBatch), accepted(std::move(accepted)) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Looks up and binds `address` (host, port), or takes the socket handed
  // over, and listens with `backlog`. 0, or 1 after one line on standard
  // error saying why (the handle is then closed).
  int Listen(const std::pair<std::string, std::string>& address, PortChoice choice, int backlog);
  // The turn's polling is over: a new batch begins, and a connection left
  // pending is taken now.
  void TurnEnded();
  // Stops listening. Under socket activation systemd keeps its own copy, so
  // new clients wait in its queue for the next process.
  void Close();
  // The port listened on, once Listen has returned 0.
  unsigned Port() const;

 private:
  void AcceptOne();
  void OnError(const uvw::ErrorEvent& error);
  int Fail();

  uvw::Loop& loop;
  AcceptBatch batch;
  Accepted accepted;
  std::shared_ptr<uvw::TCPHandle> handle;
  bool serving = false;  // listening: from then on a failed accept is not fatal
};
