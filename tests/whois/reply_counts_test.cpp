// What the operator's counters make of each reply and each close: one
// counter for each kind of answer, timed; a refusal is neither an answer
// nor timed (it is counted where it was refused).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "whois/reply_counts.h"

namespace {

using namespace std::chrono_literals;

TEST(ReplyCounts, EachKindOfReplyItsOwnCounter) {
  const struct {
    ReplyKind kind;
    std::uint64_t ServerStats::*counter;  // none for a refusal
  } cases[] = {
      {ReplyKind::records, &ServerStats::answersRecords},
      {ReplyKind::no_results, &ServerStats::answersNoResults},
      {ReplyKind::cannot_find, &ServerStats::answersCannotFind},
      {ReplyKind::exception, &ServerStats::answersException},
      {ReplyKind::refusal, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    ServerStats stats;
    count_reply(stats, c.kind, 3ms);
    const std::uint64_t answers =
        stats.answersRecords + stats.answersNoResults + stats.answersCannotFind + stats.answersException;
    EXPECT_EQ(answers, c.counter ? 1u : 0u);
    if (c.counter) {
      EXPECT_EQ(stats.*c.counter, 1u);
    }
    EXPECT_EQ(stats.answerTimes.Count(), c.counter ? 1u : 0u);
  }
}

TEST(ReplyCounts, EachEndingItsOwnCounter) {
  const struct {
    Ending why;
    std::uint64_t ServerStats::*counter;
  } cases[] = {
      {Ending::empty_line, &ServerStats::closedEmptyLine},
      {Ending::line_too_long, &ServerStats::closedLineTooLong},
      {Ending::idle, &ServerStats::closedIdle},
      {Ending::evicted, &ServerStats::closedEvicted},
      {Ending::write_limit, &ServerStats::closedWriteLimit},
      {Ending::client_gone, &ServerStats::closedClientGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.why));
    ServerStats stats;
    count_ending(stats, c.why);
    EXPECT_EQ(stats.*c.counter, 1u);
    EXPECT_EQ(stats.closedEmptyLine + stats.closedLineTooLong + stats.closedIdle + stats.closedEvicted +
                  stats.closedRefused + stats.closedWriteLimit + stats.closedClientGone,
              1u);
  }
}

}  // namespace
