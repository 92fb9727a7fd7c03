#pragma once
// What other threads hand to the I/O thread: requests to send and connections
// to open, in one locked queue, plus an eventfd that the I/O thread polls
// beside its sockets. The eventfd is written only when the queue turns from
// empty to not empty, so a busy client costs one wake-up per batch. The I/O
// thread itself does not use it: what it makes it takes up directly.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "kelnmq/kelnmq.h"
#include "util/mutex.h"
#include "util/result.h"

namespace kelnmq {

struct OutgoingRequest {
  ConnectionID to;
  std::string endpoint;
  std::string body;
  ReplyCallback callback;
};

struct ConnectOrder {
  ConnectionID id;
  std::string endpoint;
  ConnectSuccess onConnect;
  ConnectFailure onFailure;
  std::chrono::milliseconds timeout;
  // Set by whoever opens the connection: a failure is an endpoint that ZeroMQ
  // rejects; the caller raises it on its own thread.
  std::promise<util::Result<>> opened;
};

// One drained batch. Reused from batch to batch so its vectors keep capacity.
struct InboxBatch {
  std::vector<OutgoingRequest> requests;
  std::vector<ConnectOrder> connects;
  bool closed = false;
};

// Push and Close from any thread; Fd and Take on the I/O thread.
class Inbox {
 public:
  Inbox();
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Both false (taking nothing) once the inbox is closed.
  bool Push(OutgoingRequest& request) EXCLUDES(mutex);
  bool Push(ConnectOrder& order) EXCLUDES(mutex);
  // After it, pushes fail; the I/O thread sees `closed` in its next batch.
  void Close() EXCLUDES(mutex);

  int Fd() const { return eventFd; }
  // Called by the I/O thread when Fd() is readable; `batch` must be empty.
  void Take(InboxBatch& batch) EXCLUDES(mutex);

 private:
  bool Empty() const REQUIRES(mutex) { return requests.empty() && connects.empty() && !closed; }
  std::vector<OutgoingRequest>& QueueOf(const OutgoingRequest&) REQUIRES(mutex) { return requests; }
  std::vector<ConnectOrder>& QueueOf(const ConnectOrder&) REQUIRES(mutex) { return connects; }
  template <typename Item>
  bool PushTo(Item& item) EXCLUDES(mutex);
  void Signal();

  const int eventFd;
  util::Mutex mutex;
  std::vector<OutgoingRequest> requests GUARDED_BY(mutex);
  std::vector<ConnectOrder> connects GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
};

}  // namespace kelnmq
