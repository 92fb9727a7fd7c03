// The adaptive concurrency limit under scripted time: driven directly, a
// round of replies at a time, and through the daemon queue against models
// of the daemon (daemon_sim.h).

#include "limits/concurrency_limit.h"

#include <gtest/gtest.h>

#include <vector>

#include "daemon_sim.h"

namespace {

using namespace sim;

// Fills the limit with requests sent at `at`, or only `count` of them.
std::vector<ConcurrencyLimit::Ticket> fill(ConcurrencyLimit& limit, Clock::time_point at,
                                           std::size_t count = SIZE_MAX) {
  std::vector<ConcurrencyLimit::Ticket> sent;
  while (limit.Room() && sent.size() < count) sent.push_back(limit.Sent(at));
  return sent;
}

// Rounds of: fill the limit, every reply `replyTime` later.
void rounds(ConcurrencyLimit& limit, Clock::time_point& now, int count, Duration replyTime) {
  for (int i = 0; i < count; ++i) {
    const auto sent = fill(limit, now);
    now += replyTime;
    for (const auto& ticket : sent) limit.Replied(ticket, now);
  }
}

// Rounds where the first `fast` requests sent (those the daemon takes with
// no queue) are answered `best` later, the rest `queued` later: a daemon
// with a queue. The round lasts as long as its slowest reply.
void queued_rounds(ConcurrencyLimit& limit, Clock::time_point& now, int count, std::size_t fast, Duration best,
                   Duration queued) {
  for (int i = 0; i < count; ++i) {
    const auto sent = fill(limit, now);
    for (std::size_t n = 0; n < sent.size(); ++n) limit.Replied(sent[n], now + (n < fast ? best : queued));
    now += sent.size() > fast ? queued : best;
  }
}

TEST(ConcurrencyLimit, StartsAtTheFloorAndLearnsTheBestFromARequestWithNoQueue) {
  ConcurrencyLimit limit(2, 64);
  Clock::time_point now{};
  EXPECT_EQ(limit.Limit(), 2u);
  EXPECT_FALSE(limit.Best());
  const auto sent = fill(limit, now);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_FALSE(limit.Room());
  limit.Replied(sent[0], now + milliseconds(10));
  ASSERT_TRUE(limit.Best());
  EXPECT_EQ(*limit.Best(), milliseconds(10));
  EXPECT_EQ(limit.Limit(), 2u);  // the first reply only teaches the best
  limit.Replied(sent[1], now + milliseconds(10));
  EXPECT_EQ(limit.Limit(), 3u);
  EXPECT_EQ(limit.InFlight(), 0u);
}

// A daemon whose replies take the same time however many it holds: the
// limit doubles each round trip (slow start) up to the ceiling.
TEST(ConcurrencyLimit, GrowsToTheCeilingWhileRepliesStayNearTheBest) {
  ConcurrencyLimit limit(2, 100);
  Clock::time_point now{};
  rounds(limit, now, 1, milliseconds(50));
  EXPECT_EQ(limit.Limit(), 3u);
  std::vector<std::size_t> seen;
  for (int i = 0; i < 7; ++i) {
    rounds(limit, now, 1, milliseconds(50));
    seen.push_back(limit.Limit());
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{6, 12, 24, 48, 96, 100, 100}));
}

// Replies that climb cut the limit, by at most half a round trip, and it
// never goes below the floor.
TEST(ConcurrencyLimit, ShrinksWhenRepliesClimbAtMostByHalfARound) {
  ConcurrencyLimit limit(2, 1024);
  Clock::time_point now{};
  rounds(limit, now, 9, milliseconds(10));
  ASSERT_EQ(limit.Limit(), 768u);
  queued_rounds(limit, now, 1, 2, milliseconds(10), milliseconds(1000));  // a hundred times the best
  EXPECT_GE(limit.Limit(), 384u);
  EXPECT_LT(limit.Limit(), 768u);
  std::size_t least = limit.Limit();
  for (int i = 0; i < 20; ++i) {
    queued_rounds(limit, now, 1, 2, milliseconds(10), milliseconds(1000));
    least = std::min(least, limit.Limit());
  }
  EXPECT_EQ(least, 2u);
  EXPECT_EQ(*limit.Best(), milliseconds(10));
}

// Replies a little slower than the best but within three times it (or 2 ms
// above it) are near: the server's own turns must not pass for a queue.
TEST(ConcurrencyLimit, RepliesWithinTheToleranceStillGrow) {
  const struct {
    Duration best, later;
    bool grows;
  } cases[] = {
      {milliseconds(10), milliseconds(29), true},
      {milliseconds(10), milliseconds(40), false},
      {microseconds(100), microseconds(1900), true},  // the 2 ms slack
      {microseconds(100), microseconds(3000), false},
  };
  for (const auto& c : cases) {
    ConcurrencyLimit limit(4, 1024);
    Clock::time_point now{};
    rounds(limit, now, 3, c.best);
    const std::size_t before = limit.Limit();
    queued_rounds(limit, now, 3, 4, c.best, c.later);
    EXPECT_EQ(limit.Limit() > before, c.grows) << "best " << c.best.count() << ", later " << c.later.count();
  }
}

// A limit the clients never fill is not raised: it would let a burst out
// at once to a daemon that was never seen to take it.
TEST(ConcurrencyLimit, DoesNotGrowWhileNotInUse) {
  ConcurrencyLimit limit(2, 1024);
  Clock::time_point now{};
  for (int i = 0; i < 100; ++i) {
    const auto ticket = limit.Sent(now);
    now += milliseconds(5);
    limit.Replied(ticket, now);
  }
  EXPECT_LE(limit.Limit(), 3u);
}

// A daemon that became slower for good (its replies now ten times as long
// whatever it holds) drives the limit to the floor, where its new time is
// learnt, and the limit grows again.
TEST(ConcurrencyLimit, LearnsADaemonThatBecameSlower) {
  ConcurrencyLimit limit(2, 1024);
  Clock::time_point now{};
  rounds(limit, now, 8, milliseconds(5));
  ASSERT_GE(limit.Limit(), 256u);
  rounds(limit, now, 30, milliseconds(50));
  EXPECT_EQ(limit.Best().value_or(Duration{}) >= milliseconds(30), true);
  rounds(limit, now, 30, milliseconds(50));
  EXPECT_GE(limit.Limit(), 256u);
}

// A daemon that became faster (a tenth of its time) is learnt from the
// replies of a full window, though none was sent with no more than the
// floor in flight (two requests it never answers hold those places).
TEST(ConcurrencyLimit, LearnsADaemonThatBecameFaster) {
  ConcurrencyLimit limit(2, 1024);
  Clock::time_point now{};
  rounds(limit, now, 6, milliseconds(50));
  ASSERT_EQ(*limit.Best(), milliseconds(50));
  const auto held = fill(limit, now, 2);
  rounds(limit, now, 4, milliseconds(5));
  EXPECT_LE(limit.Best().value_or(Duration{}), milliseconds(10));
  for (const auto& ticket : held) limit.Ended(ticket);
}

// After Reset the limit is at half of what it was (never under the floor),
// the best time kept, and replies to requests sent before it (their time
// spans the daemon's absence) teach nothing; those requests hold no place
// under the new limit (the link sends them again whatever it is). Ended
// frees a place and teaches nothing either.
TEST(ConcurrencyLimit, ResetStartsAgainFromHalfAndOldRepliesTeachNothing) {
  ConcurrencyLimit limit(2, 1024);
  Clock::time_point now{};
  rounds(limit, now, 6, milliseconds(10));
  ASSERT_GE(limit.Limit(), 64u);
  const std::size_t reached = limit.Limit();
  const auto old = fill(limit, now);
  limit.Reset();
  EXPECT_EQ(limit.Limit(), reached / 2);
  EXPECT_EQ(*limit.Best(), milliseconds(10));
  EXPECT_EQ(limit.InFlight(), old.size());
  const auto fresh = fill(limit, now);
  EXPECT_EQ(fresh.size(), reached / 2) << "the new limit, beside the old ones";
  now += milliseconds(5000);
  for (const auto& ticket : old) limit.Replied(ticket, now);
  EXPECT_FALSE(limit.Room()) << "the new ones hold the new limit";
  EXPECT_EQ(*limit.Best(), milliseconds(10));
  for (const auto& ticket : fresh) limit.Ended(ticket);
  EXPECT_EQ(limit.InFlight(), 0u);
  rounds(limit, now, 5, milliseconds(10));
  EXPECT_EQ(*limit.Best(), milliseconds(10));
  EXPECT_GE(limit.Limit(), reached / 2);

  const auto ended = fill(limit, now);
  const std::size_t before = limit.Limit();
  for (const auto& ticket : ended) limit.Ended(ticket);
  EXPECT_EQ(limit.Limit(), before);
  EXPECT_EQ(limit.InFlight(), 0u);

  // Restarted again and again, it never goes under the floor.
  for (int i = 0; i < 20; ++i) limit.Reset();
  EXPECT_EQ(limit.Limit(), 2u);
}

// Requests sent while no session is up (before the first, or while the
// daemon is away) wait in the link and go out on the next session: there
// they are its first, and hold their places under its limit; their replies
// span the wait and teach nothing. Those sent on the session that ended
// still hold none.
TEST(ConcurrencyLimit, RequestsSentWhileAwayHoldTheirPlacesOnTheNextSession) {
  ConcurrencyLimit limit(2, 1024);
  Clock::time_point now{};
  limit.Away();
  const auto early = fill(limit, now);
  ASSERT_EQ(early.size(), 2u);
  limit.Reset();
  EXPECT_FALSE(limit.Room()) << "the two sent before the session hold its floor";
  now += milliseconds(3000);
  limit.Replied(early[0], now);
  EXPECT_FALSE(limit.Best());
  EXPECT_TRUE(limit.Room());
  limit.Ended(early[1]);
  EXPECT_EQ(limit.InFlight(), 0u);
  EXPECT_EQ(fill(limit, now).size(), 2u);

  ConcurrencyLimit grown(2, 1024);
  rounds(grown, now, 6, milliseconds(10));
  const auto old = fill(grown, now, 10);
  grown.Away();
  const auto waiting = fill(grown, now, 1);
  grown.Reset();
  const std::size_t half = grown.Limit();
  EXPECT_EQ(fill(grown, now).size(), half - 1) << "beside the one sent while away: the new limit";
  for (const auto& ticket : old) grown.Ended(ticket);
  EXPECT_FALSE(grown.Room()) << "the old ones' going frees no place";
  grown.Ended(waiting[0]);
  EXPECT_TRUE(grown.Room());
}

// A Reset after the limit has climbed and met a queue (slow start over)
// starts slow start again: the limit doubles back each round trip, not by
// its square root.
TEST(ConcurrencyLimit, AResetAfterAClimbStartsSlowStartAgain) {
  ConcurrencyLimit limit(2, 1024);
  Clock::time_point now{};
  rounds(limit, now, 5, milliseconds(10));
  queued_rounds(limit, now, 4, 8, milliseconds(10), milliseconds(60));
  ASSERT_FALSE(limit.Climbing()) << "replies climbed: slow start is over";
  limit.Reset();
  const std::size_t from = limit.Limit();
  ASSERT_GE(from, 4u);
  rounds(limit, now, 2, milliseconds(10));
  EXPECT_GE(limit.Limit(), 4 * from - 1) << "doubled each round trip";
}

// Under steady saturation at the floor, each send replacing a reply, every
// request goes with exactly the floor in flight: those replies are the
// daemon's own time, and a daemon that became slower is learnt from them.
TEST(ConcurrencyLimit, SteadySaturationAtTheFloorLearnsASlowerDaemon) {
  ConcurrencyLimit limit(2, 2);
  Clock::time_point now{};
  std::vector<ConcurrencyLimit::Ticket> inFlight = fill(limit, now);
  for (int i = 0; i < 200; ++i) {
    const Duration replyTime = i < 20 ? milliseconds(10) : milliseconds(50);
    now = inFlight.front().sentAt + replyTime;
    limit.Replied(inFlight.front(), now);
    inFlight.erase(inFlight.begin());
    ASSERT_TRUE(limit.Room());
    inFlight.push_back(limit.Sent(now));
    ASSERT_EQ(inFlight.back().inFlight, 2u) << "sent with the floor in flight";
  }
  EXPECT_GE(*limit.Best(), milliseconds(40));
}

// --- against models of the daemon, through the queue ----------------------

// One thread, 1 ms a request: whatever the crowd waiting, the limit stays
// small, so a one-at-a-time client asking a small name (the crowd asks a
// large one) waits behind a few requests at most.
TEST(ConcurrencyLimit, ASaturatingDaemonKeepsItSmall) {
  sim::Run run(serial(milliseconds(1)), DaemonQueueOptions{});
  run.Add({.clients = 2000, .firstSource = 1, .perSource = 8, .replyBytes = 400 * 1024});
  const auto legit = run.Add({.clients = 1,
                              .firstSource = 0,
                              .requestsPerQuery = 3,
                              .think = milliseconds(20),
                              .startAfter = milliseconds(500),
                              .replyBytes = 300});
  std::size_t most = 0;
  run.Until(Clock::time_point{} + milliseconds(1000));
  run.Until(Clock::time_point{} + milliseconds(6000), milliseconds(1),
            [&](Clock::time_point, const sim::Run::Queue& queue) { most = std::max(most, queue.Limit()); });
  EXPECT_LE(most, 12u);
  // Its three requests each wait about one reply and a few queued ones.
  const Group& client = run.Groups(legit);
  EXPECT_LE(quantile(client.queryTimes, 0.5), milliseconds(25));
  EXPECT_LE(quantile(client.queryTimes, 1.0), milliseconds(50));
  EXPECT_EQ(client.busy, 0u);
  // The daemon is kept busy all the same.
  EXPECT_GE(run.Replies(), 5800u);
}

// Every reply 50 ms, any number at once (the stand-in's -d 50): the limit
// lets every client through, and throughput stays near the ideal.
TEST(ConcurrencyLimit, ASlowParallelDaemonLetsEveryClientThrough) {
  for (const int clients : {64, 1000}) {
    sim::Run run(parallel(milliseconds(50)), DaemonQueueOptions{});
    const auto group = run.Add({.clients = clients, .requestsPerQuery = 3});
    run.Until(Clock::time_point{} + milliseconds(10000));
    const double ideal = clients / 0.150 * 10;
    EXPECT_GE(static_cast<double>(run.Groups(group).queryTimes.size()), 0.9 * ideal) << clients << " clients";
    EXPECT_GE(run.TheQueue().Limit(), static_cast<std::size_t>(clients));
  }
}

// Replies anything from 0 to 300 ms at random, any number at once (the
// stand-in's -j 300): one client asks a query alone, then 64 clients ask
// four each. A best learnt from a few fast replies must not pass for the
// daemon's time: the limit, cut with no reply coming faster, must not be
// driven on to the floor while the crowd waits out its bound. Over 400
// rounds, a best taught from nothing but a few fast replies took the limit
// to the floor in 9 and turned queries away as busy in 10. Two more faults
// each left a round of 400 busy (13 rounds of 2,000; 6 once mended): the
// climb weighed against the load its replies were sent with when first
// seen, while the load was still rising, so a third fewer came only at the
// floor; and a best that rose to the replies at the floor ended the climb
// without climbing again as after a start.
TEST(ConcurrencyLimit, ASpreadDaemonWithNoQueueIsNotDrivenToTheFloor) {
  const Clock::time_point start{};
  int roundsAtTheFloor = 0;
  int roundsWithBusy = 0;
  for (unsigned seed = 0; seed < 400; ++seed) {
    sim::Run run(spread(milliseconds(300), seed), DaemonQueueOptions{});
    const auto lone = run.Add({.queries = 1, .clients = 1, .requestsPerQuery = 2});
    const auto crowd = run.Add(
        {.queries = 4, .clients = 64, .firstSource = 1, .requestsPerQuery = 2, .startAfter = milliseconds(700)});
    std::size_t least = SIZE_MAX;
    run.Until(start + milliseconds(800));
    run.Until(start + milliseconds(6000), milliseconds(10),
              [&](Clock::time_point, const sim::Run::Queue& queue) { least = std::min(least, queue.Limit()); });
    EXPECT_EQ(run.Groups(lone).busy, 0u) << "seed " << seed;
    EXPECT_EQ(run.Groups(crowd).queryTimes.size() + run.Groups(crowd).busy, 64u * 4) << "seed " << seed;
    if (least <= 2) ++roundsAtTheFloor;
    if (run.Groups(crowd).busy > 0) ++roundsWithBusy;
  }
  EXPECT_LE(roundsAtTheFloor, 1);
  EXPECT_LE(roundsWithBusy, 1);
}

// The daemon stops answering for 3 s and comes back. Requests beyond the
// limit that waited past the bound fail as busy meanwhile; after it the
// limit grows back and clients are served at full speed again, and when the
// session is rebuilt (SessionUp) it starts again from half of it.
TEST(ConcurrencyLimit, ADaemonThatStallsAndReturns) {
  const Clock::time_point start{};
  DaemonQueueOptions options;
  options.concurrencyCeiling = 100;
  sim::Run run(stalling(parallel(milliseconds(20)), start + milliseconds(2000), start + milliseconds(5000)), options);
  const auto group = run.Add({.clients = 200, .requestsPerQuery = 1, .think = milliseconds(10)});
  run.Until(start + milliseconds(1900));
  EXPECT_EQ(run.TheQueue().Limit(), 100u);
  EXPECT_EQ(run.Groups(group).busy, 0u);
  run.Until(start + milliseconds(4900));
  EXPECT_GE(run.Groups(group).busy, 100u * 2);  // each waiting client turned away about once a second
  EXPECT_EQ(run.TheQueue().InFlight(), 100u);
  const std::size_t answeredBefore = run.Groups(group).queryTimes.size();
  run.Until(start + milliseconds(8000));
  EXPECT_EQ(run.TheQueue().Limit(), 100u);
  // 100 at once, 20 ms each: 15,000 in the 3 s at full speed.
  EXPECT_GE(run.Groups(group).queryTimes.size() - answeredBefore, 12000u);

  run.SessionUp();
  EXPECT_EQ(run.TheQueue().Limit(), 50u) << "half of what it learnt";
  run.Until(start + milliseconds(9000));
  EXPECT_EQ(run.TheQueue().Limit(), 100u);
}

}  // namespace
