// The operator's one line per interval about refused and closed connections.

#include <gtest/gtest.h>

#include <string>

#include "addresses.h"
#include "server/shedding_summary.h"

namespace {

using server_test::peer;
using Cause = SheddingSummary::Cause;

TEST(SheddingSummary, OneLineByCauseWithTheBusiestAddress) {
  SheddingSummary summary;
  EXPECT_TRUE(summary.Empty());
  EXPECT_EQ(summary.Line(), "");
  for (int i = 0; i < 3; ++i) summary.Count(Cause::refused_address, peer("127.1.0.5"));
  summary.Count(Cause::refused_full, peer("::1"));
  summary.Count(Cause::evicted, peer("::ffff:127.1.0.5"));
  summary.Count(Cause::evicted, peer("127.1.0.6"));
  summary.Count(Cause::line_budget, peer("127.1.0.6"));
  summary.Count(Cause::answer_budget, peer("127.1.0.7"));
  EXPECT_EQ(summary.Line(),
            "load: refused 4 (3 over the per-address cap, 1 at the connection cap), evicted 2, "
            "closed over the line budget 1, over the answer budget 1, over the query budget 0; busiest 127.1.0.5 (4)");
  summary.Clear();
  EXPECT_TRUE(summary.Empty());
  EXPECT_EQ(summary.Line(), "");
}

TEST(SheddingSummary, EachCauseInItsOwnPlace) {
  const struct {
    Cause cause;
    const char* line;
  } cases[] = {
      {Cause::refused_address,
       "load: refused 1 (1 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0; busiest ::1 (1)"},
      {Cause::refused_full,
       "load: refused 1 (0 over the per-address cap, 1 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0; busiest ::1 (1)"},
      {Cause::evicted,
       "load: refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 1, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0; busiest ::1 (1)"},
      {Cause::line_budget,
       "load: refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 1, over the answer budget 0, over the query budget 0; busiest ::1 (1)"},
      {Cause::answer_budget,
       "load: refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 1, over the query budget 0; busiest ::1 (1)"},
      {Cause::query_budget,
       "load: refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 1; busiest ::1 (1)"},
  };
  for (const auto& c : cases) {
    SheddingSummary summary;
    summary.Count(c.cause, peer("::1"));
    EXPECT_FALSE(summary.Empty());
    EXPECT_EQ(summary.Line(), c.line);
  }
}

TEST(SheddingSummary, AFloodFromManyAddressesIsCountedWhole) {
  SheddingSummary summary;
  // Far more addresses than the table tracks in one interval.
  for (int i = 0; i < 3000; ++i) {
    summary.Count(Cause::evicted, peer("127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250)));
  }
  // An address first seen once the table is full is counted in the totals,
  // though it cannot be named the busiest.
  for (int i = 0; i < 50; ++i) summary.Count(Cause::evicted, peer("10.9.9.9"));
  // One tracked early keeps its count and is the busiest.
  for (int i = 0; i < 5; ++i) summary.Count(Cause::refused_address, peer("127.2.0.0"));
  const std::string line = summary.Line();
  EXPECT_NE(line.find("evicted 3050,"), std::string::npos) << line;
  EXPECT_NE(line.find("; busiest 127.2.0.0 (6)"), std::string::npos) << line;
  summary.Clear();
  // The next interval tracks afresh.
  summary.Count(Cause::evicted, peer("10.9.9.9"));
  EXPECT_NE(summary.Line().find("; busiest 10.9.9.9 (1)"), std::string::npos);
}

}  // namespace
