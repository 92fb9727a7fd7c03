#pragma once
// The I/O thread's work: it alone owns the connections and their sockets. It
// polls the inbox's eventfd beside every connection's sockets, sends what the
// inbox brings, reads replies and connection events, ends what has run out of
// time, and hands every finished request to its callback: on the workers in
// batches, or right there on the I/O thread when callbacks run there.
//
// Every member below is the I/O thread's alone once Run has begun, except
// those marked otherwise; before that, the thread that made the loop may use
// it (Open, SetCallbacksOnIoThread).

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "kelnmq/completion.h"
#include "kelnmq/connection.h"
#include "kelnmq/inbox.h"
#include "kelnmq/log.h"
#include "kelnmq/request_tally.h"
#include "kelnmq/worker_pool.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

class IoLoop {
 public:
  IoLoop(const Context& context, Inbox& inbox, WorkerPool& workers, const Log& log)
      : context(context), inbox(inbox), workers(workers), log(log) {}

  // Any thread: every request taken up afterwards gets this time-out.
  void SetRequestTimeout(std::chrono::milliseconds timeout) { requestTimeoutMs = timeout.count(); }
  // Before Run: finished requests' callbacks run on the I/O thread itself
  // rather than on the workers. Failures at shutdown still go to the workers.
  void SetCallbacksOnIoThread(bool on) { callbacksOnIoThread = on; }
  // Opens a connection now (on the I/O thread, or before Run); the outcome
  // goes to the order's promise.
  void Open(ConnectOrder& order);

  // Whether the calling thread is this loop's I/O thread (inside Run).
  bool OnIoThread() const;
  // On the I/O thread only: takes `request` up at once, as if it had come
  // through the inbox, but without its lock and wake-up. Its callback runs
  // later, never inside this call.
  void SubmitHere(OutgoingRequest& request);

  // Any thread.
  RequestCounters Counters() const { return tally.Read(); }

  // Until the inbox is closed (or polling fails, which closes it). Before it
  // returns, every request it knows of has been handed to the workers as a
  // failure and every socket is closed.
  void Run();

 private:
  void BuildPollItems();
  long PollTimeout(Clock::time_point now) const;
  void ReadSockets(Clock::time_point now);
  bool TakeInbox(Clock::time_point now);
  Clock::time_point Deadline(Clock::time_point now) const;
  void Submit(OutgoingRequest& request, Clock::time_point deadline);
  void Shutdown();
  void Deliver();

  const Context& context;
  Inbox& inbox;
  WorkerPool& workers;
  const Log& log;
  std::atomic<std::chrono::milliseconds::rep> requestTimeoutMs{DEFAULT_REQUEST_TIMEOUT.count()};  // any thread
  RequestTally tally;  // written here, read from any thread
  bool callbacksOnIoThread = false;
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<zmq_pollitem_t> items;
  InboxBatch batch;
  // What ended this turn, and what is being delivered (kept apart, since the
  // callbacks may end more).
  std::vector<Completion> done;
  std::vector<Completion> delivering;
};

}  // namespace kelnmq
