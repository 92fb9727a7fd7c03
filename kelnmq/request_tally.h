#pragma once
// The request counters behind KelnMQ::request_counters. Written by the I/O
// thread alone, read from any thread: relaxed atomics, since a reader needs
// each figure, not an order between them.

#include <atomic>
#include <cstdint>
#include <vector>

#include "kelnmq/completion.h"
#include "kelnmq/kelnmq.h"

namespace kelnmq {

class RequestTally {
 public:
  // I/O thread only.
  void CountSent() { Bump(sent); }
  // Counts the request endings among `done`, before they are delivered.
  void CountEnded(const std::vector<Completion>& done) {
    for (const Completion& job : done) {
      if (job.ending == Ending::failure || job.ending == Ending::time_out) Bump(failed);
      if (job.ending == Ending::time_out) Bump(timedOut);
    }
  }

  // Any thread.
  RequestCounters Read() const {
    return RequestCounters{sent.load(std::memory_order_relaxed), failed.load(std::memory_order_relaxed),
                           timedOut.load(std::memory_order_relaxed)};
  }

 private:
  // One writer: a load and a store, no read-modify-write needed.
  static void Bump(std::atomic<std::uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> timedOut{0};
};

}  // namespace kelnmq
