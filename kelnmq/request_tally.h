#pragma once
// The counters behind KelnMQ::request_counters. The client is used from one
// thread, so they are plain integers.

#include <vector>

#include "kelnmq/completion.h"
#include "kelnmq/kelnmq.h"

namespace kelnmq {

class RequestTally {
 public:
  void CountSent() { ++counts.sent; }
  void CountResent() { ++counts.resent; }
  void CountReconnection() { ++counts.reconnections; }
  void CountOversize() { ++counts.oversizeReplies; }
  // Counts the request endings among `done`, before they are delivered.
  void CountEnded(const std::vector<Completion>& done) {
    for (const Completion& job : done) Count(job.ending);
  }
  void Count(Ending ending) {
    switch (ending) {
      case Ending::time_out:
        ++counts.timedOut;
        break;
      case Ending::refused:
        ++counts.refused;
        break;
      case Ending::not_connected:
      case Ending::lost_twice:
        ++counts.notConnected;
        break;
      case Ending::too_large:
        ++counts.tooLarge;
        break;
      case Ending::reply:
      case Ending::shutdown:
      case Ending::connection_event:
        return;
    }
    ++counts.failed;
  }

  const RequestCounters& Read() const { return counts; }

 private:
  RequestCounters counts;
};

}  // namespace kelnmq
