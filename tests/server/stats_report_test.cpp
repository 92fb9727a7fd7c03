// The statistics block, exact text for given figures, and reading resident
// memory from /proc's statm text.
#include <gtest/gtest.h>

#include "server/resident_memory.h"
#include "server/stats_report.h"

namespace {

using namespace std::chrono_literals;

// Every counter distinct, so a figure in the wrong place shows.
StatsReportInput busy_input() {
  StatsReportInput input;
  ServerStats& s = input.server;
  s.queries = 1000;
  s.answersRecords = 700;
  s.answersNoResults = 200;
  s.answersCannotFind = 30;
  s.answersException = 4;
  s.closedEmptyLine = 1;
  s.closedLineTooLong = 2;
  s.closedIdle = 3;
  s.closedEvicted = 5;
  s.closedRefused = 7;
  s.closedWriteLimit = 11;
  s.closedClientGone = 13;
  s.openNow = 17;
  s.openMost = 250;
  input.daemon = {1900, 19, 23};
  input.residentBytes = 6 * 1024 * 1024 + 1023;  // a part KiB is cut off
  input.uptime = 3 * 86400s + 4h + 5min + 6s;
  return input;
}

TEST(StatsReportTest, BusyServerExactly) {
  EXPECT_EQ(stats_report(busy_input()),
            "stats: up 3d 04:05:06\n"
            "stats: queries 1000, over the rate 0\n"
            "stats: answers 934: records 700, no results 200, cannot find info 30, exception 4\n"
            "stats: closed without an answer 42: empty line 1, line too long 2, idle 3, evicted 5, refused 7, "
            "write limit 11, client gone 13\n"
            "stats: connections open 17, most at once 250\n"
            "stats: daemon requests sent 1900, failed 19, timed out 23\n"
            "stats: resident memory 6144 KiB");
}

TEST(StatsReportTest, FreshServerWithMemoryUnknown) {
  StatsReportInput input;
  EXPECT_EQ(stats_report(input),
            "stats: up 0d 00:00:00\n"
            "stats: queries 0, over the rate 0\n"
            "stats: answers 0: records 0, no results 0, cannot find info 0, exception 0\n"
            "stats: closed without an answer 0: empty line 0, line too long 0, idle 0, evicted 0, refused 0, "
            "write limit 0, client gone 0\n"
            "stats: connections open 0, most at once 0\n"
            "stats: daemon requests sent 0, failed 0, timed out 0\n"
            "stats: resident memory unknown");
}

// Years of service on the board: 64-bit counts in full, days past 99, and
// the fields of the time carried correctly at each boundary.
TEST(StatsReportTest, LongRunsAndLargeCounts) {
  StatsReportInput input;
  input.server.queries = 18446744073709551615u;
  const std::string block = stats_report(input);
  EXPECT_NE(block.find("stats: queries 18446744073709551615, over the rate 0\n"), std::string::npos) << block;

  const struct {
    std::chrono::seconds uptime;
    const char* line;
  } cases[] = {
      {59s, "stats: up 0d 00:00:59\n"},
      {60s, "stats: up 0d 00:01:00\n"},
      {3599s, "stats: up 0d 00:59:59\n"},
      {86399s, "stats: up 0d 23:59:59\n"},
      {86400s, "stats: up 1d 00:00:00\n"},
      {1000 * 86400s + 1s, "stats: up 1000d 00:00:01\n"},
      {-5s, "stats: up 0d 00:00:00\n"},
  };
  for (const auto& c : cases) {
    input.uptime = c.uptime;
    EXPECT_EQ(stats_report(input).rfind(c.line, 0), 0u) << c.uptime.count();
  }
}

// The second field is the resident page count, multiplied by the page size given: 1536 * 4096 =
// 6291456 bytes. Later fields may be absent, but the second must be a whole number, so "12x" is
// refused and not read as 12. Zero pages is a valid figure, distinct from no value.
TEST(ResidentMemoryTest, StatmText) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"2345 1536 800 120 0 400 0\n", 1536u * 4096},
      {"2345 1536", 1536u * 4096},
      {"2345 0 0 0 0 0 0\n", 0u},
      {"", std::nullopt},
      {"2345", std::nullopt},
      {"2345 x 0\n", std::nullopt},
      {"2345 -3 0\n", std::nullopt},
      {"2345 12x 0\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resident_bytes_from_statm(c.text, 4096), c.bytes) << c.text;
}

// This test process holds at least its own code and stack, and far less
// than a gigabyte.
TEST(ResidentMemoryTest, OwnProcessIsPlausible) {
  const auto bytes = resident_bytes();
  // ASSERT and not EXPECT, because the lines below dereference the value.
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(*bytes, 256u * 1024);
  EXPECT_LT(*bytes, 1024u * 1024 * 1024);
}

}  // namespace
