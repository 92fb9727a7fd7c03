// The answer-time histogram: which bucket a time falls in at the edges, and
// percentiles and the maximum for small, telling sets of times.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ops/latency_histogram.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(LatencyHistogramTest, BucketEdges) {
  const struct {
    nanoseconds time;
    std::size_t bucket;
  } cases[] = {
      {0ns, 0},
      {99999ns, 0},
      {100us, 1},  // the lowest edge opens bucket 1
      {123935ns, 1},
      {123936ns, 2},  // the second edge, 0.1 ms times 600000^(1/62)
      {59999999999ns, 62},
      {60s, 63},
      {3600s, 63},
  };
  for (const auto& c : cases) EXPECT_EQ(LatencyHistogram::BucketOf(c.time), c.bucket) << c.time.count();

  EXPECT_EQ(LatencyHistogram::UpperEdge(0), nanoseconds(100us));
  EXPECT_EQ(LatencyHistogram::UpperEdge(62), nanoseconds(60s));
  EXPECT_EQ(LatencyHistogram::UpperEdge(63), std::nullopt);
  // The resolution the statistics promise: each bucket about 24% wider than
  // the last, and every edge opens the bucket it names.
  for (std::size_t bucket = 1; bucket < 63; ++bucket) {
    const double ratio = static_cast<double>(LatencyHistogram::UpperEdge(bucket)->count()) /
                         static_cast<double>(LatencyHistogram::UpperEdge(bucket - 1)->count());
    EXPECT_NEAR(ratio, 1.2394, 0.0001) << bucket;
    EXPECT_EQ(LatencyHistogram::BucketOf(*LatencyHistogram::UpperEdge(bucket)), bucket + 1);
  }
}

TEST(LatencyHistogramTest, PercentilesAndMaximum) {
  struct Times {
    nanoseconds time;
    int count;
  };
  struct Want {
    unsigned percent;
    nanoseconds time;
  };
  const nanoseconds topOf1ms = *LatencyHistogram::UpperEdge(LatencyHistogram::BucketOf(1ms));
  const nanoseconds topOf10ms = *LatencyHistogram::UpperEdge(LatencyHistogram::BucketOf(10ms));
  const struct {
    const char* name;
    std::vector<Times> times;
    std::vector<Want> wants;
    nanoseconds max;
  } cases[] = {
      // The top of its bucket would be 1.31 ms: capped at the maximum.
      {"one sample", {{1200us, 1}}, {{1, 1200us}, {50, 1200us}, {99, 1200us}, {100, 1200us}}, 1200us},
      // Half on the lowest edge: p50 is the top of that bucket, p51 the top
      // of the next one holding a time.
      {"split at an edge", {{100us, 50}, {10ms, 49}, {20ms, 1}}, {{50, 123936ns}, {51, topOf10ms}, {100, 20ms}}, 20ms},
      // The last bucket has no top: the maximum stands for it.
      {"beyond the last edge", {{1200us, 99}, {90s, 1}}, {{99, 1313263ns}, {100, 90s}}, 90s},
      // 99% of 101 is 99.99: rounded up to the 100th, a slow one.
      {"rank rounded up", {{1ms, 99}, {2s, 2}}, {{98, topOf1ms}, {99, 2s}}, 2s},
      {"a clock that stepped back", {{-5ms, 1}}, {{50, 0ns}}, 0ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LatencyHistogram histogram;
    for (const Times& times : c.times) {
      for (int i = 0; i < times.count; ++i) histogram.Record(times.time);
    }
    for (const Want& want : c.wants) EXPECT_EQ(histogram.Percentile(want.percent), want.time) << want.percent;
    EXPECT_EQ(histogram.Max(), c.max);
  }
}

TEST(LatencyHistogramTest, EmptyHasNoFigures) {
  const LatencyHistogram histogram;
  EXPECT_EQ(histogram.Count(), 0u);
  EXPECT_EQ(histogram.Percentile(50), std::nullopt);
  EXPECT_EQ(histogram.Max(), std::nullopt);
}

}  // namespace
