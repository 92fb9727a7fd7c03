// The operator's one line per interval about refused and closed connections
// and refused queries.

#include <gtest/gtest.h>

#include <string>

#include "addresses.h"
#include "limits/shedding_summary.h"

namespace {

using server_test::peer;
using Cause = SheddingSummary::Cause;

TEST(SheddingSummary, OneLineByCauseWithTheAddressHoldingTheMost) {
  SheddingSummary summary;
  EXPECT_TRUE(summary.Empty());
  EXPECT_EQ(summary.Line(std::nullopt), "");
  for (int i = 0; i < 3; ++i) summary.Count(Cause::refused_address);
  summary.Count(Cause::refused_full);
  summary.Count(Cause::evicted);
  summary.Count(Cause::evicted);
  summary.Count(Cause::line_budget);
  summary.Count(Cause::answer_budget);
  for (int i = 0; i < 5; ++i) summary.Count(Cause::over_rate);
  for (int i = 0; i < 6; ++i) summary.Count(Cause::busy);
  EXPECT_EQ(
      summary.Line(SheddingSummary::Holder{peer("2001:db8:1:2::7"), 64}),
      "load: refused 4 (3 over the per-address cap, 1 at the connection cap), evicted 2, "
      "closed over the line budget 1, over the answer budget 1, over the query budget 0, queries over the rate 5, "
      "busy 6; busiest 2001:db8:1:2::/64 (64 open)");
  // With nothing open, no address is named.
  EXPECT_EQ(summary.Line(std::nullopt).find("busiest"), std::string::npos);
  summary.Clear();
  EXPECT_TRUE(summary.Empty());
  EXPECT_EQ(summary.Line(SheddingSummary::Holder{peer("127.0.0.2"), 1}), "");
}

TEST(SheddingSummary, EachCauseInItsOwnPlace) {
  const struct {
    Cause cause;
    const char* counts;
  } cases[] = {
      {Cause::refused_address,
       "refused 1 (1 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0, queries over the rate 0, "
       "busy 0"},
      {Cause::refused_full,
       "refused 1 (0 over the per-address cap, 1 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0, queries over the rate 0, "
       "busy 0"},
      {Cause::evicted,
       "refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 1, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0, queries over the rate 0, "
       "busy 0"},
      {Cause::line_budget,
       "refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 1, over the answer budget 0, over the query budget 0, queries over the rate 0, "
       "busy 0"},
      {Cause::answer_budget,
       "refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 1, over the query budget 0, queries over the rate 0, "
       "busy 0"},
      {Cause::query_budget,
       "refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 1, queries over the rate 0, "
       "busy 0"},
      {Cause::over_rate,
       "refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0, queries over the rate 1, "
       "busy 0"},
      {Cause::busy,
       "refused 0 (0 over the per-address cap, 0 at the connection cap), evicted 0, "
       "closed over the line budget 0, over the answer budget 0, over the query budget 0, queries over the rate 0, "
       "busy 1"},
  };
  for (const auto& c : cases) {
    SheddingSummary summary;
    summary.Count(c.cause);
    EXPECT_FALSE(summary.Empty());
    EXPECT_EQ(summary.Line(SheddingSummary::Holder{peer("::1"), 3}),
              std::string("load: ") + c.counts + "; busiest ::/64 (3 open)");
  }
}

}  // namespace
