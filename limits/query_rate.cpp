#include "limits/query_rate.h"

bool QueryRate::TryTake(const PeerAddress& peer, std::uint64_t now) {
  auto found = byAddress.find(peer);
  if (found == byAddress.end()) {
    if (maxAddresses == 0) return true;
    if (byAddress.size() >= maxAddresses) {
      byAddress.erase(order.back().first);
      order.pop_back();
    }
    order.emplace_front(peer, TokenBucket(rate, burst, now));
    found = byAddress.emplace(peer, order.begin()).first;
  } else if (found->second != order.begin()) {
    order.splice(order.begin(), order, found->second);
  }
  return found->second->second.TryTake(now);
}
