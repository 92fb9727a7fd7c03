#include "limits/shedding_summary.h"

void SheddingSummary::Count(Cause cause) {
  switch (cause) {
    case Cause::refused_address:
      ++refusedAddress;
      break;
    case Cause::refused_full:
      ++refusedFull;
      break;
    case Cause::evicted:
      ++evicted;
      break;
    case Cause::line_budget:
      ++lineBudget;
      break;
    case Cause::answer_budget:
      ++answerBudget;
      break;
    case Cause::query_budget:
      ++queryBudget;
      break;
    case Cause::over_rate:
      ++overRate;
      break;
    case Cause::busy:
      ++busy;
      break;
  }
  ++total;
}

std::uint64_t SheddingSummary::Counted(Cause cause) const {
  switch (cause) {
    case Cause::refused_address:
      return refusedAddress;
    case Cause::refused_full:
      return refusedFull;
    case Cause::evicted:
      return evicted;
    case Cause::line_budget:
      return lineBudget;
    case Cause::answer_budget:
      return answerBudget;
    case Cause::query_budget:
      return queryBudget;
    case Cause::over_rate:
      return overRate;
    case Cause::busy:
      return busy;
  }
  return 0;
}

std::string SheddingSummary::Line(const std::optional<Holder>& busiest) const {
  if (Empty()) return {};
  std::string line = "load: refused " + std::to_string(refusedAddress + refusedFull) + " (" +
                     std::to_string(refusedAddress) + " over the per-address cap, " + std::to_string(refusedFull) +
                     " at the connection cap), evicted " + std::to_string(evicted) + ", closed over the line budget " +
                     std::to_string(lineBudget) + ", over the answer budget " + std::to_string(answerBudget) +
                     ", over the query budget " + std::to_string(queryBudget) + ", queries over the rate " +
                     std::to_string(overRate) + ", busy " + std::to_string(busy);
  if (busiest) line += "; busiest " + busiest->address.Text() + " (" + std::to_string(busiest->open) + " open)";
  return line;
}

void SheddingSummary::Clear() { *this = SheddingSummary(); }
