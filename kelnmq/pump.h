#pragma once
// The client's work, one turn at a time, on the caller's loop thread: each
// Process() call sends what was asked, reads what has arrived on the
// connections' sockets, ends what has run out of time, hands every finished
// request to its callback, and tells the driver when to call again. It
// owns the connections; it runs no loop of its own.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "kelnmq/completion.h"
#include "kelnmq/connection.h"
#include "kelnmq/log.h"
#include "kelnmq/request.h"
#include "kelnmq/request_tally.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

class Pump {
 public:
  Pump(const Context& context, const Log& log, std::chrono::milliseconds requestTimeout)
      : log(log),
        shared{context, log, tally, driver, 0, kDefaultReceiveQueueLimit, kDefaultSendQueueLimit, {}},
        requestTimeout(requestTimeout) {}

  // For the links made from then on.
  void SetMaxMessageBytes(std::size_t bytes) { shared.maxMessageBytes = bytes; }
  void SetReceiveQueueLimit(int messages) { shared.receiveQueueLimit = messages; }
  void SetSendQueueLimit(int requests) { shared.sendQueueLimit = requests; }
  void SetReconnectWait(std::chrono::milliseconds wait) { shared.reconnectWait = wait; }
  void SetDriver(LoopDriver use) { driver = std::move(use); }
  // Watches every connection and asks for a first turn.
  void Start();

  // Opens a connection now; throws std::invalid_argument for an endpoint
  // that ZeroMQ rejects.
  void Open(ConnectOrder& order);
  // Queues the request for the next turn, which sends or holds it; a failure
  // is delivered on a turn, never inside this call.
  void Submit(Request& request);
  // A turn; `woken` names the descriptor that turned readable, or is
  // kAnyWake when anything may have changed.
  void Process(int woken);
  static constexpr int kAnyWake = -2;
  // Fails every request it knows of, runs their callbacks (and fails those
  // they make meanwhile), then closes every connection.
  void Shutdown();

  const RequestCounters& Counters() const { return tally.Read(); }
  bool Connected(ConnectionID id) const;

 private:
  Connection* Find(ConnectionID id) const;
  // Hands the queued requests to their connections, one after another.
  void SendQueued(Clock::time_point now);
  void Deliver();
  // Asks the driver to come back by `at`, unless it is asked already.
  void WakeBy(Clock::time_point at, Clock::time_point now);
  void WakeForNext(Clock::time_point now);

  const Log& log;
  LoopDriver driver;
  RequestTally tally;
  // Refers to the three above; every connection refers to it.
  ConnectionContext shared;
  std::chrono::milliseconds requestTimeout;
  bool started = false;
  bool stopping = false;
  std::vector<std::unique_ptr<Connection>> connections;
  // What ended and waits for the next delivery, and what is being delivered
  // (kept apart, since the callbacks may end more).
  std::vector<Completion> done;
  std::vector<Completion> delivering;
  // Requests made since the last turn, with their deadlines. Sent together,
  // they wake ZeroMQ's I/O thread about once a batch instead of once a
  // request: most of the system calls a send costs.
  std::vector<Request> queued;
  std::vector<Request> sending;
  // The wake-up asked of the driver and not yet come.
  std::optional<Clock::time_point> wakeAsked;
};

}  // namespace kelnmq
