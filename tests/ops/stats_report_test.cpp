// The statistics block, exact text for given figures, and reading resident
// memory from /proc's statm text.
#include <gtest/gtest.h>

#include <chrono>

#include "ops/resident_memory.h"
#include "ops/stats_report.h"

namespace {

using namespace std::chrono_literals;

// Every counter distinct, so a figure in the wrong place shows.
StatsReportInput busy_input() {
  StatsReportInput input;
  ServerStats& s = input.server;
  s.accepted = 5042;
  s.queries = 1000;
  s.queriesOverRate = 9;
  s.otherFormAsked = 12;
  s.otherFormShown = 5;
  s.answersRecords = 700;
  s.answersEmpty = 5;
  s.answersNoResults = 200;
  s.answersCannotFind = 30;
  s.answersBusy = 6;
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
  // 98 quick answers and two slow ones: the p99 falls on the first slow one.
  for (int i = 0; i < 98; ++i) s.answerTimes.Record(1200us);
  s.answerTimes.Record(20ms);
  s.answerTimes.Record(15100ms);
  util::LinkCounters& d = input.daemon;
  d.connected = true;
  d.reconnections = 2;
  d.oversizeReplies = 1;
  d.sent = 1900;
  d.refused = 3;
  d.timedOut = 23;
  d.notConnected = 19;
  d.resent = 29;
  d.tooLarge = 2;
  input.share.limit = 31;
  input.share.inFlight = 37;
  input.share.waiting = 41;
  input.residentBytes = 6 * 1024 * 1024 + 1023;  // a part KiB is cut off
  input.uptime = 3 * 86400s + 4h + 5min + 6s;
  return input;
}

TEST(StatsReportTest, BusyServerExactly) {
  const std::string block = stats_report(busy_input());
  EXPECT_EQ(block,
            "stats: up 3d 04:05:06, resident memory 6144 KiB\n"
            "stats: connections accepted 5042, open 17, most at once 250\n"
            "stats: queries 1000, over the rate 9, other form looked up 12, found 5\n"
            "stats: answers 945: records 700, no results 200, cannot find info 30, exception 4\n"
            "stats: answers without records, the name known 5, the name service busy 6\n"
            "stats: answer time p50 1.31 ms, p99 21.4 ms, max 15.1 s\n"
            "stats: unanswered, the client's doing 16: empty line 1, line too long 2, client gone 13\n"
            "stats: unanswered, over a limit 26: idle 3, write limit 11, evicted 5, refused 7\n"
            "stats: daemon connected, reconnections 2, replies too large 1\n"
            "stats: daemon requests sent 1900; failed: refused 3, timed out 23, no connection 19\n"
            "stats: daemon requests resent 29; failed: reply over the transport bound 2\n"
            "stats: daemon requests at once: limit 31, in flight 37, waiting their turn 41");
  // One screen: every line fits 100 columns even with counts a thousand
  // times larger than these.
  StatsReportInput large = busy_input();
  ServerStats& s = large.server;
  for (std::uint64_t* count : {&s.accepted,
                               &s.queries,
                               &s.queriesOverRate,
                               &s.otherFormAsked,
                               &s.otherFormShown,
                               &s.answersRecords,
                               &s.answersEmpty,
                               &s.answersNoResults,
                               &s.answersCannotFind,
                               &s.answersBusy,
                               &s.answersException,
                               &s.closedEmptyLine,
                               &s.closedLineTooLong,
                               &s.closedIdle,
                               &s.closedEvicted,
                               &s.closedRefused,
                               &s.closedWriteLimit,
                               &s.closedClientGone,
                               &s.openNow,
                               &s.openMost,
                               &large.daemon.reconnections,
                               &large.daemon.oversizeReplies,
                               &large.daemon.sent,
                               &large.daemon.refused,
                               &large.daemon.timedOut,
                               &large.daemon.notConnected,
                               &large.daemon.resent,
                               &large.daemon.tooLarge,
                               &large.share.limit,
                               &large.share.inFlight,
                               &large.share.waiting}) {
    *count *= 1000;
  }
  std::size_t lines = 0;
  for (std::size_t start = 0, end; start != std::string::npos; start = end == std::string::npos ? end : end + 1) {
    end = stats_report(large).find('\n', start);
    const std::string line = stats_report(large).substr(start, end - start);
    EXPECT_LE(line.size(), 100u) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 12u);
}

// With the HTTP front end serving, two lines close the block: its requests
// by status and their answer times; within 100 columns at large counts too.
TEST(StatsReportTest, RdapLinesWhenHttpServes) {
  StatsReportInput input = busy_input();
  input.rdap = true;
  ServerStats& s = input.server;
  s.rdapOk = 500;
  s.rdapNotFound = 40;
  s.rdapBadRequest = 3;
  s.rdapOverRate = 7;
  s.rdapUnavailable = 2;
  s.rdapBadGateway = 1;
  s.rdapOther = 6;
  for (int i = 0; i < 99; ++i) s.rdapAnswerTimes.Record(300us);
  s.rdapAnswerTimes.Record(2ms);
  const std::string block = stats_report(input);
  const std::string tail =
      "\nstats: rdap 559: 200 500, 404 40, 400 3, 429 7, 503 2, 502 1, other 6\n"
      "stats: rdap answer time p50 0.362 ms, p99 0.362 ms, max 2 ms";
  ASSERT_GE(block.size(), tail.size());
  EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
  EXPECT_EQ(block.substr(0, block.size() - tail.size()), stats_report(busy_input()));

  for (std::uint64_t* count : {&s.rdapOk, &s.rdapNotFound, &s.rdapBadRequest, &s.rdapOverRate, &s.rdapUnavailable,
                               &s.rdapBadGateway, &s.rdapOther}) {
    *count *= 1000;
  }
  const std::string large = stats_report(input);
  const std::size_t last = large.rfind("\nstats: rdap ", large.rfind("\nstats: rdap answer") - 1);
  const std::string line = large.substr(last + 1, large.find('\n', last + 1) - last - 1);
  EXPECT_LE(line.size(), 100u) << line;

  StatsReportInput fresh;
  fresh.rdap = true;
  const std::string none = stats_report(fresh);
  EXPECT_EQ(none.substr(none.rfind("\nstats: rdap answer") + 1), "stats: rdap answer time none yet");
}

TEST(StatsReportTest, FreshServerWithMemoryUnknown) {
  StatsReportInput input;
  EXPECT_EQ(stats_report(input),
            "stats: up 0d 00:00:00, resident memory unknown\n"
            "stats: connections accepted 0, open 0, most at once 0\n"
            "stats: queries 0, over the rate 0, other form looked up 0, found 0\n"
            "stats: answers 0: records 0, no results 0, cannot find info 0, exception 0\n"
            "stats: answers without records, the name known 0, the name service busy 0\n"
            "stats: answer time none yet\n"
            "stats: unanswered, the client's doing 0: empty line 0, line too long 0, client gone 0\n"
            "stats: unanswered, over a limit 0: idle 0, write limit 0, evicted 0, refused 0\n"
            "stats: daemon not connected, reconnections 0, replies too large 0\n"
            "stats: daemon requests sent 0; failed: refused 0, timed out 0, no connection 0\n"
            "stats: daemon requests resent 0; failed: reply over the transport bound 0\n"
            "stats: daemon requests at once: limit 0, in flight 0, waiting their turn 0");
}

TEST(StatsReportTest, DurationsToThreeFigures) {
  const struct {
    std::chrono::nanoseconds time;
    const char* text;
  } cases[] = {
      {0ns, "0.000 ms"},   {-5ns, "0.000 ms"},     {499ns, "0.000 ms"},    {12345ns, "0.012 ms"},
      {100us, "0.100 ms"}, {689999ns, "0.690 ms"}, {999499ns, "0.999 ms"}, {999600ns, "1.000 ms"},
      {1ms, "1 ms"},       {1234567ns, "1.23 ms"}, {999499us, "999 ms"},   {999600us, "1 s"},
      {1530ms, "1.53 s"},  {60s, "60 s"},          {999499ms, "999 s"},    {999600ms, "1000 s"},
      {86400s, "86400 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.time), c.text) << c.time.count();
}

// Years of service on the board: 64-bit counts in full, days past 99, and
// the fields of the time carried correctly at each boundary.
TEST(StatsReportTest, LongRunsAndLargeCounts) {
  StatsReportInput input;
  input.server.queries = 18446744073709551615u;
  const std::string block = stats_report(input);
  EXPECT_NE(block.find("\nstats: queries 18446744073709551615, over the rate 0, "), std::string::npos) << block;

  const struct {
    std::chrono::seconds uptime;
    const char* line;
  } cases[] = {
      {59s, "stats: up 0d 00:00:59, "},    {60s, "stats: up 0d 00:01:00, "},
      {3599s, "stats: up 0d 00:59:59, "},  {86399s, "stats: up 0d 23:59:59, "},
      {86400s, "stats: up 1d 00:00:00, "}, {1000 * 86400s + 1s, "stats: up 1000d 00:00:01, "},
      {-5s, "stats: up 0d 00:00:00, "},
  };
  for (const auto& c : cases) {
    input.uptime = c.uptime;
    EXPECT_EQ(stats_report(input).rfind(c.line, 0), 0u) << c.uptime.count();
  }
}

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
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(*bytes, 256u * 1024);
  EXPECT_LT(*bytes, 1024u * 1024 * 1024);
}

}  // namespace
