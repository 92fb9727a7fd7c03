#pragma once
// Answer times since start, in a fixed set of counters: recording one is a
// search over 63 edges and an increment, with no allocation, so it can run
// for every answer for years.
//
// 64 buckets: under 0.1 ms; 62 spaced evenly on a log scale from 0.1 ms to
// 60 s, each about 24% wider than the one before; 60 s and over. A
// percentile is given as the upper edge of the bucket it falls in, capped at
// the maximum: never below the true figure, and at most about 24% above it.
// The maximum itself is exact. Not locked: one thread records and reads.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

class LatencyHistogram {
 public:
  static constexpr std::size_t kBuckets = 64;
  static constexpr std::chrono::nanoseconds kLowestEdge = std::chrono::microseconds(100);
  static constexpr std::chrono::nanoseconds kHighestEdge = std::chrono::seconds(60);

  // A negative time (a clock that stepped back) counts as zero.
  void Record(std::chrono::nanoseconds time);

  std::uint64_t Count() const { return total; }
  // The time under which `percent` (1-100) of those recorded fall, as above;
  // none before the first.
  std::optional<std::chrono::nanoseconds> Percentile(unsigned percent) const;
  // The longest recorded; none before the first.
  std::optional<std::chrono::nanoseconds> Max() const;
  // Those recorded in `bucket` (0 beyond the last), and the sum of all
  // recorded times, for an exposition of the histogram whole.
  std::uint64_t CountIn(std::size_t bucket) const { return bucket < kBuckets ? counts[bucket] : 0; }
  std::chrono::nanoseconds Sum() const { return sum; }

  // The bucket a time falls in, and the exclusive upper edge of a bucket
  // (none for the last, which has no upper bound).
  static std::size_t BucketOf(std::chrono::nanoseconds time);
  static std::optional<std::chrono::nanoseconds> UpperEdge(std::size_t bucket);

 private:
  std::array<std::uint64_t, kBuckets> counts{};
  std::uint64_t total = 0;
  std::chrono::nanoseconds longest{0};
  std::chrono::nanoseconds sum{0};  // 292 years of answer time before it wraps
};
