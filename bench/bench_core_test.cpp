// The answer check and the percentiles: a wrong verdict here would pass wrong
// answers as right or report figures from the wrong samples.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <numeric>
#include <set>

#include "bench/answer_check.h"
#include "bench/latency_stats.h"
#include "bench/source_address.h"

TEST(AnswerCheck, ExactAndAny) {
  const auto exact = AnswerCheck::Exact("; no results for x");
  EXPECT_TRUE(exact.Matches("; no results for x"));
  EXPECT_FALSE(exact.Matches("; no results for x\n"));
  EXPECT_FALSE(exact.Matches(""));
  EXPECT_EQ(exact.ExpectedSize(), 18u);
  EXPECT_TRUE(AnswerCheck::Any().Matches(""));
}

TEST(AnswerCheck, PatternStarsStayWithinTheirLine) {
  const auto p = AnswerCheck::Pattern("; entry 0 for a\ntype: mirrow\nencrypted-value: *\n\n");
  struct Case {
    const char* answer;
    bool ok;
  } cases[] = {
      {"; entry 0 for a\ntype: mirrow\nencrypted-value: 0a1b\n\n", true},
      {"; entry 0 for a\ntype: mirrow\nencrypted-value: \n\n", true},
      // The star may not swallow a line end, nor a whole extra line.
      {"; entry 0 for a\ntype: mirrow\nencrypted-value: 0a\nextra\n\n", false},
      {"; entry 0 for a\ntype: mirrow\nencrypted-value: 0a1b\n", false},  // truncated
      {"; entry 0 for a\ntype: vornnet\nencrypted-value: 0a1b\n\n", false},
      {"; entry 0 for a\ntype: mirrow\nencrypted-value: 0a1b\n\nmore", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.Matches(c.answer), c.ok) << c.answer;
  EXPECT_EQ(p.ExpectedSize(), 0u);
}

TEST(AnswerCheck, GlobNeedsBacktracking) {
  EXPECT_TRUE(glob_line_matches("a*b*c", "aXbYbZc"));
  EXPECT_TRUE(glob_line_matches("*.vorn", "abc.vorn.vorn"));
  EXPECT_FALSE(glob_line_matches("*.vorn", "abc.vorm"));
  EXPECT_TRUE(glob_line_matches("**", ""));
  EXPECT_FALSE(glob_line_matches("a*", ""));
}

TEST(LatencyStats, NearestRankPercentiles) {
  std::vector<std::uint32_t> us(1000);
  std::iota(us.rbegin(), us.rend(), 1);  // 1000 down to 1 microseconds
  const auto s = summarize_latencies(us);
  EXPECT_EQ(s.count, 1000u);
  EXPECT_DOUBLE_EQ(s.p50Ms, 0.5);
  EXPECT_DOUBLE_EQ(s.p90Ms, 0.9);
  EXPECT_DOUBLE_EQ(s.p99Ms, 0.99);
  EXPECT_DOUBLE_EQ(s.maxMs, 1.0);

  std::vector<std::uint32_t> one{2500};
  const auto single = summarize_latencies(one);
  EXPECT_DOUBLE_EQ(single.p50Ms, 2.5);
  EXPECT_DOUBLE_EQ(single.p99Ms, 2.5);

  std::vector<std::uint32_t> none;
  EXPECT_EQ(summarize_latencies(none).count, 0u);
}

// A wrong spread would put more clients on one address than the server's cap
// allows, or use .0 and .255, which are not hosts.
TEST(SourceAddress, SpreadsOverDistinctHostAddresses) {
  struct Case {
    unsigned index;
    const char* text;
  } cases[] = {{0, "127.1.0.1"}, {249, "127.1.0.250"}, {250, "127.1.1.1"}, {3999, "127.1.15.250"}};
  for (const auto& c : cases) EXPECT_EQ(spread_source_text(c.index), c.text) << c.index;
  std::set<std::uint32_t> seen;
  for (unsigned i = 0; i < 2 * kSourcesPerBlock; ++i) {
    const auto addr = spread_source(i);
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    EXPECT_EQ(in.sin_family, AF_INET);
    EXPECT_EQ(in.sin_port, 0);
    seen.insert(ntohl(in.sin_addr.s_addr));
  }
  EXPECT_EQ(seen.size(), 2 * kSourcesPerBlock);
}

TEST(SourceAddress, DefaultSpreadKeepsSixteenClientsPerAddress) {
  struct Case {
    unsigned clients, sources;
  } cases[] = {{0, 1}, {1, 1}, {16, 1}, {17, 2}, {64, 4}, {1000, 63}, {4000, 250}};
  for (const auto& c : cases) EXPECT_EQ(default_sources(c.clients), c.sources) << c.clients;
}
