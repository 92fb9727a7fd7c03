#pragma once
// Replies waiting for their due time. A delayed reply never holds up another
// request: the socket loop keeps serving and sends whatever has come due.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace stub {

struct OutgoingReply {
  std::string identity;             // the ROUTER routing identity of the client
  std::vector<std::string> frames;  // REPLY or ERROR, the tag, the parts
  bool oversize = false;            // the server's oversized body follows the frames
};

class ReplyQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void Push(Clock::time_point due, OutgoingReply reply) {
    heap.push_back({due, nextSeq++, std::move(reply)});
    std::push_heap(heap.begin(), heap.end(), Later);
  }

  // How long a poll may wait before the earliest reply is due, rounded up
  // to whole ms so the loop does not spin: -1 when nothing waits.
  long WaitMs(Clock::time_point now) const {
    if (heap.empty()) return -1;
    const auto left = heap.front().due - now;
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

  // Calls `send(OutgoingReply&&)` for every reply due by `now`, earliest
  // first; replies due at the same time go out in the order pushed.
  template <class Send>
  void PopDue(Clock::time_point now, Send&& send) {
    while (!heap.empty() && heap.front().due <= now) {
      std::pop_heap(heap.begin(), heap.end(), Later);
      OutgoingReply reply = std::move(heap.back().reply);
      heap.pop_back();
      send(std::move(reply));
    }
  }

  std::size_t Size() const { return heap.size(); }

 private:
  struct Item {
    Clock::time_point due;
    std::uint64_t seq;
    OutgoingReply reply;
  };

  // Heap order: the earliest due (then the first pushed) at the front.
  static bool Later(const Item& a, const Item& b) { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }

  std::vector<Item> heap;
  std::uint64_t nextSeq = 0;
};

}  // namespace stub
