#pragma once
// Percentiles of a run's latencies.

#include <cstdint>
#include <vector>

struct LatencySummary {
  std::uint64_t count = 0;
  double p50Ms = 0, p90Ms = 0, p99Ms = 0, maxMs = 0;
};

// Nearest-rank percentiles of latencies in microseconds. Reorders `us`. All
// zero for an empty sample.
LatencySummary summarize_latencies(std::vector<std::uint32_t>& us);
