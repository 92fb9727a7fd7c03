#include "server/shedding_summary.h"

void SheddingSummary::Count(Cause cause, const PeerAddress& peer) {
  switch (cause) {
    case Cause::refused_address: ++refusedAddress; break;
    case Cause::refused_full: ++refusedFull; break;
    case Cause::evicted: ++evicted; break;
    case Cause::line_budget: ++lineBudget; break;
    case Cause::answer_budget: ++answerBudget; break;
    case Cause::query_budget: ++queryBudget; break;
  }
  ++total;
  const auto it = byAddress.find(peer);
  if (it != byAddress.end()) {
    ++it->second;
  } else if (byAddress.size() < kMaxTracked) {
    byAddress.emplace(peer, 1);
  }
}

std::string SheddingSummary::Line() const {
  if (Empty()) return {};
  std::string line = "load: refused " + std::to_string(refusedAddress + refusedFull) + " (" +
                     std::to_string(refusedAddress) + " over the per-address cap, " +
                     std::to_string(refusedFull) + " at the connection cap), evicted " +
                     std::to_string(evicted) + ", closed over the line budget " + std::to_string(lineBudget) +
                     ", over the answer budget " + std::to_string(answerBudget) + ", over the query budget " +
                     std::to_string(queryBudget);
  const std::pair<const PeerAddress, std::uint64_t>* busiest = nullptr;
  for (const auto& entry : byAddress) {
    if (!busiest || entry.second > busiest->second) busiest = &entry;
  }
  if (busiest) line += "; busiest " + busiest->first.Text() + " (" + std::to_string(busiest->second) + ")";
  return line;
}

void SheddingSummary::Clear() { *this = SheddingSummary(); }
