#pragma once
// The requests sent on one connection and not answered yet, by tag. Tags count
// up from 1 and every request gets the same time-out, so tag order is deadline
// order: the table is a FIFO whose front is the next to expire, and a reply
// finds its entry by subtracting the front's tag.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelnmq/kelnmq.h"
#include "kelnmq/completion.h"

namespace kelnmq {

using Clock = std::chrono::steady_clock;

// A tag on the wire: the counter's 8 bytes (short enough to need no allocation).
std::string encode_tag(std::uint64_t tag);
// Zero (never a tag) for anything that is not 8 bytes.
std::uint64_t decode_tag(std::string_view bytes);

class PendingTable {
 public:
  // The tag that the next Add gives; send with it first, then Add.
  std::uint64_t NextTag() const { return firstTag + entries.size(); }
  void Add(ReplyCallback callback, Clock::time_point deadline);

  // Removes the request with `tag` into `callback`; false if none waits.
  bool Take(std::uint64_t tag, ReplyCallback& callback);
  // Fails into `done`, as timed out, every request whose deadline is at or
  // before `now`.
  void Expire(Clock::time_point now, std::vector<Completion>& done);
  void FailAll(std::vector<Completion>& done, Ending why);

  std::optional<Clock::time_point> NextDeadline() const;
  std::size_t Size() const { return waiting; }

 private:
  struct Entry {
    ReplyCallback callback;
    Clock::time_point deadline;
    bool waiting;
  };
  void DropAnswered();

  // entries[i] holds tag firstTag + i; answered ones stay as holes until they
  // reach the front.
  std::deque<Entry> entries;
  std::uint64_t firstTag = 1;
  std::size_t waiting = 0;
};

}  // namespace kelnmq
