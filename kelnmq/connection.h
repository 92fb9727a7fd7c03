#pragma once
// One connection to a daemon: its DEALER socket, the PAIR on which ZeroMQ
// reports the DEALER's connects and disconnects, whether it is connected, and
// the requests that wait on it. Lives on the I/O thread only.
//
// Requests made before the first connection are held until it comes (or
// until the connect time-out); requests made while disconnected fail at once;
// the requests waiting on a lost connection fail when the loss is seen.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kelnmq/inbox.h"
#include "kelnmq/log.h"
#include "kelnmq/pending_table.h"
#include "kelnmq/request_tally.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

class Connection {
 public:
  // Starts connecting; raises std::invalid_argument when ZeroMQ rejects the
  // endpoint (and std::runtime_error when it cannot make the sockets).
  // Every request it writes to the socket is counted in `tally`.
  Connection(const Context& context, ConnectOrder& order, const Log& log, RequestTally& tally,
             Clock::time_point now);

  ConnectionID Id() const { return id; }
  void* Dealer() const { return dealer.get(); }
  void* Monitor() const { return monitor.get(); }

  // Sends `request`, holds it, or fails it into `done`, as the state says.
  void Submit(OutgoingRequest& request, Clock::time_point deadline, std::vector<Completion>& done);
  void ReadReplies(std::vector<Completion>& done);
  void ReadEvents(Clock::time_point now, std::vector<Completion>& done);
  // Ends what has run out of time: requests, and the wait for a first connection.
  void Expire(Clock::time_point now, std::vector<Completion>& done);
  void FailAll(std::vector<Completion>& done);
  std::optional<Clock::time_point> NextDeadline() const;

 private:
  enum class State { connecting, connected, disconnected };
  struct Held {
    OutgoingRequest request;
    Clock::time_point deadline;
  };

  bool Send(OutgoingRequest& request, std::uint64_t tag);
  void SendNow(OutgoingRequest& request, Clock::time_point deadline, std::vector<Completion>& done);
  void HandleReply(std::string_view kind, std::string_view tag, std::vector<std::string>& parts,
                   std::vector<Completion>& done);
  void Connected(Clock::time_point now, std::vector<Completion>& done);
  void Disconnected(std::vector<Completion>& done);
  void GiveUpConnecting(std::vector<Completion>& done);

  const Log& log;
  RequestTally& tally;
  ConnectionID id;
  std::string endpoint;
  ConnectSuccess onConnect;
  ConnectFailure onFailure;
  std::chrono::milliseconds connectTimeout;
  Clock::time_point connectDeadline;
  State state = State::connecting;
  Socket dealer;
  // After the DEALER: it goes first, and ends the reports before the DEALER closes.
  EventMonitor monitor;
  PendingTable pending;
  std::deque<Held> held;
};

}  // namespace kelnmq
