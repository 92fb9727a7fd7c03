#pragma once
// What the operator is told about connections refused or closed, and
// queries refused, to protect the rest: counts by cause gathered over one
// interval and written as one line, never a line per connection, with the
// address holding the most connections when it is written. Pure: the
// server owns the timer. Loop thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "limits/peer_address.h"

class SheddingSummary {
 public:
  enum class Cause {
    refused_address,  // its address was at its cap
    refused_full,     // the server was at its cap with nothing to evict
    evicted,          // waited longest without its line, closed to make room
    line_budget,      // held the most of the shared budget for unfinished lines
    answer_budget,    // held the most of the shared budget for answers not yet taken
    query_budget,     // its query held the most of what all queries hold
    over_rate,        // a query over its address's rate, not asked of the daemon
    busy,             // a daemon request that waited past its bound for its turn, not sent
  };

  // The address holding the most open connections, and how many.
  struct Holder {
    PeerAddress address;
    std::size_t open;
  };

  void Count(Cause cause);
  bool Empty() const { return total == 0; }
  // Those counted of `cause` since the last Clear.
  std::uint64_t Counted(Cause cause) const;

  // One line for the interval, e.g. "load: refused 12 (8 over the per-address
  // cap, 4 at the connection cap), evicted 30, closed over the line budget 0,
  // over the answer budget 0, over the query budget 0, queries over
  // the rate 7, busy 3; busiest 127.1.0.5 (64 open)". Empty when nothing
  // was counted.
  std::string Line(const std::optional<Holder>& busiest) const;
  // Starts the next interval.
  void Clear();

 private:
  std::uint64_t refusedAddress = 0;
  std::uint64_t refusedFull = 0;
  std::uint64_t evicted = 0;
  std::uint64_t lineBudget = 0;
  std::uint64_t answerBudget = 0;
  std::uint64_t queryBudget = 0;
  std::uint64_t overRate = 0;
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
