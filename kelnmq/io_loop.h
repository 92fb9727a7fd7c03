#pragma once
// The I/O thread's work: it alone owns the connections and their sockets. It
// polls the inbox's eventfd beside every connection's sockets, sends what the
// inbox brings, reads replies and connection events, ends what has run out of
// time, and hands every finished request to the workers in batches.

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "kelnmq/connection.h"
#include "kelnmq/inbox.h"
#include "kelnmq/log.h"
#include "kelnmq/worker_pool.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

class IoLoop {
 public:
  IoLoop(const Context& context, Inbox& inbox, WorkerPool& workers, const Log& log)
      : context(context), inbox(inbox), workers(workers), log(log) {}

  // Every request made afterwards gets this time-out. Meant for before Run,
  // but safe from any thread.
  void SetRequestTimeout(std::chrono::milliseconds timeout) { requestTimeoutMs = timeout.count(); }
  // Finished requests' callbacks run on the I/O thread itself rather than on
  // the workers (set before Run). Failures at shutdown still go to the workers.
  void SetInlineCallbacks(bool on) { inlineCallbacks = on; }
  // Opens a connection now (also for orders given before the thread runs);
  // the outcome goes to the order's promise.
  void Open(ConnectOrder& order);

  // Until the inbox is closed (or polling fails, which closes it). Before it
  // returns, every request it knows of has been handed to the workers as a
  // failure and every socket is closed.
  void Run();

 private:
  void BuildPollItems();
  long PollTimeout(Clock::time_point now) const;
  void ReadSockets(Clock::time_point now);
  bool TakeInbox(Clock::time_point now);
  void Submit(OutgoingRequest& request, Clock::time_point deadline);
  void Shutdown();
  void Deliver();

  const Context& context;
  Inbox& inbox;
  WorkerPool& workers;
  const Log& log;
  std::atomic<std::chrono::milliseconds::rep> requestTimeoutMs{DEFAULT_REQUEST_TIMEOUT.count()};
  bool inlineCallbacks = false;
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<zmq_pollitem_t> items;
  InboxBatch batch;
  std::vector<Completion> done;
};

}  // namespace kelnmq
