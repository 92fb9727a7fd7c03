#pragma once
// What other threads hand to the I/O thread: requests to send and connections
// to open, in one locked queue, plus an eventfd that the I/O thread polls
// beside its sockets. The eventfd is written only when the queue turns from
// empty to not empty, so a busy client costs one wake-up per batch.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kelnmq/kelnmq.h"

namespace kelnmq {

struct OutgoingRequest {
  ConnectionID to;
  std::string endpoint;
  std::string body;
  ReplyCallback callback;
};

// How opening a connection went; the caller raises the matching exception on
// its own thread.
struct OpenOutcome {
  bool badEndpoint = false;
  std::string error;  // empty when connecting began
};

struct ConnectOrder {
  ConnectionID id;
  std::string endpoint;
  ConnectSuccess onConnect;
  ConnectFailure onFailure;
  std::chrono::milliseconds timeout;
  // Kept by whoever opens the connection.
  std::promise<OpenOutcome> result;
};

// One drained batch. Reused from batch to batch so its vectors keep capacity.
struct InboxBatch {
  std::vector<OutgoingRequest> requests;
  std::vector<ConnectOrder> connects;
  bool closed = false;
};

class Inbox {
 public:
  Inbox();
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Both false (taking nothing) once the inbox is closed.
  bool Push(OutgoingRequest& request);
  bool Push(ConnectOrder& order);
  // After it, pushes fail; the I/O thread sees `closed` in its next batch.
  void Close();

  int Fd() const { return eventFd; }
  // Called by the I/O thread when Fd() is readable; `batch` must be empty.
  void Take(InboxBatch& batch);

 private:
  bool Empty() const { return requests.empty() && connects.empty() && !closed; }
  template <typename Item>
  bool PushTo(std::vector<Item>& queue, Item& item);
  void Signal();

  int eventFd;
  std::mutex mutex;
  std::vector<OutgoingRequest> requests;
  std::vector<ConnectOrder> connects;
  bool closed = false;
};

}  // namespace kelnmq
