#pragma once
// The query rate per source address: one token bucket per address key (an
// IPv4 address, an IPv6 /64), in a table of bounded size. A query, and each
// further owners request made for it, takes a token; with none left the
// query is refused without asking the daemon. Pure: times are given by the
// caller. Loop thread only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "limits/peer_address.h"
#include "limits/token_bucket.h"

class QueryRate {
 public:
  // `ratePerSecond` and `burst` for every address; at most `maxAddresses`
  // buckets held at once.
  QueryRate(double ratePerSecond, double burst, std::size_t maxAddresses)
      : rate(ratePerSecond), burst(burst), maxAddresses(maxAddresses) {}

  // Takes one token from `peer`'s bucket at `now` (milliseconds of a steady
  // clock); false when it has none. An address not in the table starts full.
  bool TryTake(const PeerAddress& peer, std::uint64_t now);

  std::size_t Size() const { return byAddress.size(); }

 private:
  // Most recently used first: when the table is full the one at the back
  // goes. Unused for burst / rate seconds, a bucket is full again, and a
  // full bucket is the same as none: only when more than maxAddresses
  // addresses have asked within that time does forgetting one give it back
  // tokens it had spent.
  using Order = std::list<std::pair<PeerAddress, TokenBucket>>;

  double rate;
  double burst;
  std::size_t maxAddresses;
  Order order;
  // Ordered, not hashed: the keys are picked by strangers.
  std::map<PeerAddress, Order::iterator> byAddress;
};
