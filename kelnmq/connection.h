#pragma once
// One connection to a daemon: its DEALER socket, the PAIR on which ZeroMQ
// reports the DEALER's connects and disconnects (together a Link, made again
// when ZeroMQ gives the session up), whether a session is up, the requests
// on the wire, and those that wait (the backlog).
//
// Requests made before the first session wait for it, until the connect
// time-out. When a session ends, its requests are sent again on the next
// one (see backlog.h), and requests made meanwhile wait for it, until the
// reconnect wait runs out; from then on, while the daemon is still away,
// requests fail at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelnmq/backlog.h"
#include "kelnmq/kelnmq.h"
#include "kelnmq/log.h"
#include "kelnmq/pending_table.h"
#include "kelnmq/request_tally.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

struct ConnectOrder {
  ConnectionID id;
  std::string endpoint;  // the ZeroMQ address
  SessionChange onSession;
  std::chrono::milliseconds timeout;
};

// What every connection of a client shares.
struct ConnectionContext {
  const Context& context;
  const Log& log;
  RequestTally& tally;
  const LoopDriver& driver;
  std::size_t maxMessageBytes;  // the transport bound; 0: none
  int receiveQueueLimit;        // replies ZeroMQ may hold unread
  int sendQueueLimit;           // requests ZeroMQ may queue to a daemon
  std::chrono::milliseconds reconnectWait;
};

class Connection {
 public:
  // Starts connecting; raises std::invalid_argument when ZeroMQ rejects the
  // endpoint (and std::runtime_error when it cannot make the sockets).
  Connection(const ConnectionContext& shared, ConnectOrder& order, Clock::time_point now);
  ~Connection() { Unwatch(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ConnectionID Id() const { return id; }
  bool Connected() const { return state == State::connected; }
  // Hands the descriptors to the driver (once the client has started).
  void Watch();

  // Sends `request`, holds it, or fails it into `done`, as the state says.
  void Submit(Request& request, Clock::time_point now, std::vector<Completion>& done);
  // Notes that `fd` turned readable, if it is one of this connection's.
  void Woken(int fd);
  // Notes that anything may have changed (a turn that reads everything).
  void WokenAll() { eventsDue = repliesDue = true; }
  // Reads connection events, then replies, as far as either may have
  // changed since they were last read to the end (a batch of replies is
  // bounded, so that a flood cannot hold up the loop), and sends what the
  // backlog lets go.
  void Read(Clock::time_point now, std::vector<Completion>& done);
  // Whether ZeroMQ may hold something that no descriptor will signal again:
  // a send, or a read that stopped early, leaves the socket to be read to
  // the end on a turn soon.
  bool ReadDue() const { return eventsDue || repliesDue; }
  // Ends what has run out of time: requests, the wait for a first
  // connection or for the daemon to come back, the wait for ZeroMQ to
  // reconnect by itself; and writes the time-out summary once its second is
  // over.
  void Expire(Clock::time_point now, std::vector<Completion>& done);
  void FailAll(std::vector<Completion>& done, Ending why);
  std::optional<Clock::time_point> NextDeadline() const;

 private:
  // connecting: before the first session. away: a session ended and no
  // other has come yet.
  enum class State { connecting, connected, away };
  // The sockets of one ZeroMQ session, closed together.
  struct Link {
    Link(const Context& context, const std::string& monitorName, const std::string& endpoint,
         const ConnectionContext& shared);
    Socket dealer;
    // After the DEALER: it goes first, and ends the reports before the DEALER closes.
    EventMonitor monitor;
    // Their descriptors, asked once.
    int dealerFd = dealer.Fd();
    int monitorFd = monitor.Pair().Fd();
  };

  std::unique_ptr<Link> MakeLink();
  void Unwatch();
  bool Send(const Request& request, std::uint64_t tag);
  void SendNow(Request& request, std::vector<Completion>& done);
  // Sends what the backlog lets go, while a session is up.
  void SendBacklog(std::vector<Completion>& done);
  bool ReadReplies(Clock::time_point now, std::vector<Completion>& done);
  void HandleReply(std::string_view kind, std::string_view tag, std::vector<std::string>& parts,
                   std::vector<Completion>& done);
  void ReadEvents(Clock::time_point now, std::vector<Completion>& done);
  void Connected(Clock::time_point now, std::vector<Completion>& done);
  void Disconnected(Clock::time_point now, std::vector<Completion>& done);
  // The requests of the session that ended, sorted out once it is known how.
  void Settle(SessionEnd how, std::vector<Completion>& done);
  void SessionDown(Clock::time_point now, std::vector<Completion>& done);
  void Report(bool up, std::vector<Completion>& done);
  void GiveUpConnecting(Clock::time_point now, std::vector<Completion>& done);
  void Remake();
  void DropOversize(std::string_view tag, const std::string& what, Clock::time_point now,
                    std::vector<Completion>& done);
  void CheckReconnecting(Clock::time_point now, std::vector<Completion>& done);
  void CountTimeOuts(std::size_t count, Clock::time_point now);

  const ConnectionContext& shared;
  const Log& log;
  ConnectionID id;
  std::string endpoint;
  SessionChange onSession;
  std::chrono::milliseconds connectTimeout;
  Clock::time_point connectDeadline;
  State state = State::connecting;
  // While away: until when requests wait for the daemon to come back.
  Clock::time_point awayUntil;
  std::uint64_t linksMade = 0;
  std::unique_ptr<Link> link;
  bool watching = false;
  // What is to be read on the next turn. Reading a socket until ZeroMQ says
  // "nothing more" (each such check costs it system calls) leaves its
  // descriptor to signal what comes next; a send on the DEALER may take in
  // that signal, so it calls for one more read, and the sends of a whole
  // turn share it.
  bool eventsDue = true;
  bool repliesDue = true;
  // Since a disconnection, until ZeroMQ shows that it is reconnecting.
  std::optional<Clock::time_point> reconnectCheck;
  // The requests on the wire when the session ended, until it is known how
  // it ended (ZeroMQ reconnecting, or not).
  std::vector<Request> unsettled;
  // The time-outs of the current summary second, and when it ends.
  std::optional<Clock::time_point> summaryAt;
  std::size_t timeOutsToReport = 0;
  PendingTable pending;
  Backlog backlog;
};

}  // namespace kelnmq
