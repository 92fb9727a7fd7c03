#include "bench/latency_stats.h"

#include <algorithm>
#include <cmath>

namespace {

// The smallest sample with at least `fraction` of the samples at or below it.
double rank_ms(std::vector<std::uint32_t>& us, double fraction) {
  const auto n = us.size();
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(n)));
  rank = std::clamp<std::size_t>(rank, 1, n);
  std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(rank - 1), us.end());
  return us[rank - 1] / 1000.0;
}

}  // namespace

LatencySummary summarize_latencies(std::vector<std::uint32_t>& us) {
  LatencySummary s;
  s.count = us.size();
  if (us.empty()) return s;
  s.p50Ms = rank_ms(us, 0.50);
  s.p90Ms = rank_ms(us, 0.90);
  s.p99Ms = rank_ms(us, 0.99);
  s.maxMs = *std::max_element(us.begin(), us.end()) / 1000.0;
  return s;
}
