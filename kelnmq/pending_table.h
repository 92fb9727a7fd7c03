#pragma once
// The requests on the wire on one session and not answered yet, by tag.
// Tags count up from 1, and requests are added in the order of their
// deadlines (each keeps the deadline it was made with, and those sent again
// on a new session go out before any made later), so tag order is deadline
// order: the table is a FIFO whose front is the next to expire, and a reply
// finds its entry by subtracting the front's tag.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelnmq/completion.h"
#include "kelnmq/request.h"

namespace kelnmq {

// A tag on the wire: the counter's 8 bytes (short enough to need no allocation).
std::string encode_tag(std::uint64_t tag);
// Zero (never a tag) for anything that is not 8 bytes.
std::uint64_t decode_tag(std::string_view bytes);

class PendingTable {
 public:
  // The tag that the next Add gives; send with it first, then Add.
  std::uint64_t NextTag() const { return firstTag + entries.size(); }
  void Add(Request request);

  // Removes the request with `tag` into `request`; false if none waits.
  bool Take(std::uint64_t tag, Request& request);
  // Fails into `done`, as timed out, every request whose deadline is at or
  // before `now`.
  void Expire(Clock::time_point now, std::vector<Completion>& done);
  // Removes every waiting request, oldest first.
  std::vector<Request> TakeAll();
  void FailAll(std::vector<Completion>& done, Ending why);

  std::optional<Clock::time_point> NextDeadline() const;
  std::size_t Size() const { return waiting; }

 private:
  struct Entry {
    Request request;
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
