#include "ops/latency_histogram.h"

#include <algorithm>
#include <cmath>

namespace {

using std::chrono::nanoseconds;

constexpr std::size_t kEdges = LatencyHistogram::kBuckets - 1;

// Edge i is kLowestEdge * (kHighestEdge / kLowestEdge)^(i / (kEdges - 1)),
// rounded to whole nanoseconds: the first and last are exact.
const std::array<std::int64_t, kEdges>& edges() {
  static const std::array<std::int64_t, kEdges> table = [] {
    std::array<std::int64_t, kEdges> values{};
    const double low = static_cast<double>(LatencyHistogram::kLowestEdge.count());
    const double ratio = static_cast<double>(LatencyHistogram::kHighestEdge.count()) / low;
    for (std::size_t i = 0; i < kEdges; ++i) {
      values[i] = std::llround(low * std::pow(ratio, static_cast<double>(i) / (kEdges - 1)));
    }
    return values;
  }();
  return table;
}

}  // namespace

std::size_t LatencyHistogram::BucketOf(nanoseconds time) {
  const auto& table = edges();
  return static_cast<std::size_t>(std::upper_bound(table.begin(), table.end(), time.count()) - table.begin());
}

std::optional<nanoseconds> LatencyHistogram::UpperEdge(std::size_t bucket) {
  if (bucket >= kEdges) return std::nullopt;
  return nanoseconds(edges()[bucket]);
}

void LatencyHistogram::Record(nanoseconds time) {
  time = std::max(time, nanoseconds(0));
  ++counts[BucketOf(time)];
  ++total;
  longest = std::max(longest, time);
  sum += time;
}

std::optional<nanoseconds> LatencyHistogram::Percentile(unsigned percent) const {
  if (total == 0) return std::nullopt;
  percent = std::clamp(percent, 1u, 100u);
  // The rank of the percentile among those recorded, 1-based and rounded up,
  // computed without a product that could overflow.
  const std::uint64_t rank = std::max<std::uint64_t>(1, total / 100 * percent + (total % 100 * percent + 99) / 100);
  std::uint64_t seen = 0;
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
    seen += counts[bucket];
    if (seen >= rank) return std::min(UpperEdge(bucket).value_or(longest), longest);
  }
  return longest;
}

std::optional<nanoseconds> LatencyHistogram::Max() const {
  if (total == 0) return std::nullopt;
  return longest;
}
