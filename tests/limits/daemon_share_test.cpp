// The daemon's share by cost: each source charged what its requests cost
// (their replies' time and size), turns taken by debt, credit a quantum a
// round; and the bound on every wait. Scripted time, no sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "addresses.h"
#include "daemon_sim.h"
#include "limits/daemon_queue.h"

namespace {

using server_test::peer;
using Queue = DaemonQueue<PeerAddress>;
using Kind = Queue::Kind;
using Clock = Queue::Clock;
using sim::Group;
using sim::parallel;
using sim::quantile;
using sim::serial;
using std::chrono::milliseconds;

constexpr std::size_t kCheap = 300;           // a reply of two records
constexpr std::size_t kCostly = 1024 * 1024;  // a reply of 10,000 objects

// A one-at-a-time client asking a cheap name beside 2,000 sources, each
// asking a costly name one request at a time, gets nearly every turn it
// asks for: each of its queries waits about one reply (behind the few the
// limit keeps at the daemon), on a daemon that works one request at a time
// and on one that takes many at once, from its first query on.
TEST(DaemonShare, ACheapClientBesideACostlyCrowdGetsNearlyEveryTurn) {
  const struct {
    const char* what;
    sim::Daemon daemon;
    milliseconds median, worst;
    std::size_t least;  // of its queries in the 4 s
  } cases[] = {
      // The limit keeps about 6 at the daemon: 7 ms a query, about 570 in 4 s.
      {"one thread, 1 ms a request", serial(milliseconds(1)), milliseconds(10), milliseconds(50), 450},
      // 200 ms a query at best: about 20 in 4 s.
      {"many at once, 200 ms each", parallel(milliseconds(200)), milliseconds(250), milliseconds(450), 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Run run(c.daemon, DaemonQueueOptions{});
    const auto crowd = run.Add({.clients = 2000, .firstSource = 1, .replyBytes = kCostly});
    const auto client =
        run.Add({.clients = 1, .firstSource = 0, .startAfter = milliseconds(1000), .replyBytes = kCheap});
    run.Until(Clock::time_point{} + milliseconds(5000));
    const Group& legit = run.Groups(client);
    EXPECT_EQ(legit.busy, 0u);
    EXPECT_LE(quantile(legit.queryTimes, 0.5), c.median);
    // Its first query is a stranger's, among the crowd's first ones.
    EXPECT_LE(quantile(legit.queryTimes, 0.95), c.worst);
    EXPECT_GE(legit.queryTimes.size(), c.least);
    EXPECT_GT(run.Groups(crowd).queryTimes.size(), 0u) << "the crowd is served too";
  }
}

// Sources asking the same names get the same share, beside a costly one
// and whatever their addresses; the costly one gets less in turns.
TEST(DaemonShare, SourcesAskingTheSameNamesGetTheSameShare) {
  sim::Run run(serial(milliseconds(1)), DaemonQueueOptions{});
  const auto a = run.Add({.clients = 8, .firstSource = 5, .perSource = 8, .replyBytes = kCheap});
  const auto b = run.Add({.clients = 8, .firstSource = 1000, .perSource = 8, .replyBytes = kCheap});
  const auto costly = run.Add({.clients = 8, .firstSource = 2, .perSource = 8, .replyBytes = 64 * 1024});
  run.Until(Clock::time_point{} + milliseconds(5000));
  const double sharesA = static_cast<double>(run.Groups(a).queryTimes.size());
  const double sharesB = static_cast<double>(run.Groups(b).queryTimes.size());
  EXPECT_NEAR(sharesA / sharesB, 1.0, 0.05);
  EXPECT_LT(static_cast<double>(run.Groups(costly).queryTimes.size()), sharesA / 4);
}

// A queue with its clock, a limit of one, requests answered at once.
struct Script {
  Script() : queue(Options()) {}
  static DaemonQueueOptions Options() {
    DaemonQueueOptions options;
    options.concurrencyFloor = options.concurrencyCeiling = 1;
    options.maxSources = 4;
    return options;
  }
  // Sends the next request and answers it: its label ("" when none goes).
  // `xBytes` for a request labelled "x", cheap for any other.
  std::string SendOne(std::size_t xBytes = kCheap) {
    auto step = queue.Next(now, [](Queue::Holder) { return true; });
    if (!step) return "";
    // Answered 1 ms after it went; the clock stands still, so nothing
    // here waits past the bound.
    const std::string& label = labels.at(step->id);
    queue.Finished(step->id, now + milliseconds(1), true, label == "x" ? xBytes : kCheap);
    return label;
  }
  void Add(const std::string& ip, const std::string& label) {
    labels[queue.Add(peer(ip), Kind::owners, 0, now)] = label;
  }
  Queue queue;
  Clock::time_point now{};
  std::map<Queue::Id, std::string> labels;
};

// A source whose reply was costly waits its debt out behind a cheap
// backlogged one, even with nothing else of its own waiting; once the
// rounds have paid it off, and its replies are cheap, it is sparse again
// and goes ahead of the backlog. Its debt is remembered while it is idle,
// and forgotten with it past the sources remembered.
TEST(DaemonShare, ACostlySourceWaitsItsDebtOutAndIsSparseAgainOnceCheap) {
  Script s;
  const PeerAddress costly = peer("127.0.0.2");
  for (int i = 0; i < 20000; ++i) s.Add("127.0.0.3", "b");
  EXPECT_EQ(s.SendOne(kCheap), "b") << "and now it is backlogged";
  // Cheap requests before each of which `b` sends go, `x` asking anew
  // once its last is answered.
  const auto waits = [&s](std::size_t bytes) {
    s.Add("127.0.0.2", "x");
    int before = 0;
    while (s.SendOne(bytes) == "b") ++before;
    return before;
  };
  EXPECT_EQ(waits(kCheap), 0) << "new: sparse, ahead of the backlog";
  EXPECT_EQ(waits(kCheap), 0) << "cheap: still sparse";
  EXPECT_EQ(waits(kCostly), 0);
  ASSERT_GE(*s.queue.Owed(costly), s.queue.Quantum()) << "its credit is spent";
  EXPECT_GE(waits(kCheap), 100) << "it waits its debt out behind the cheap source's rounds";
  // Its estimate comes down with each cheap reply (half the way each).
  for (int i = 0; i < 12; ++i) waits(kCheap);
  int later = 0;
  for (int i = 0; i < 5; ++i) later += waits(kCheap);
  EXPECT_LE(later, 5) << "paid off and cheap: its fair half, beside the one backlog";

  // Costly again, then idle a while: remembered with its debt.
  EXPECT_LE(waits(kCostly), 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.SendOne(kCheap), "b");
  EXPECT_GE(waits(kCheap), 50) << "back from idle, still in debt";
  // Forgotten by age, debt and all, once more sources than are remembered
  // have been idle after it.
  for (const char* ip : {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
    s.Add(ip, "other");
    while (s.SendOne(kCheap) != "other") {
    }
  }
  EXPECT_FALSE(s.queue.Owed(costly));
}

// Among the sources with credit, the cheaper request goes first, however
// far the rounds' clock has moved since the others were filed: a crowd of
// newcomers, reckoned at the average cost, filed before a costly backlogged
// source was served (which moves the clock on by its debt), does not go
// ahead of a known cheap client asking after it.
TEST(DaemonShare, ACheapRequestGoesAheadOfCostlyOnesFiledBeforeTheClockMoved) {
  Script s;
  s.Add("127.0.0.2", "c");
  ASSERT_EQ(s.SendOne(), "c") << "known, and cheap";
  for (int i = 0; i < 50; ++i) s.Add("127.0.0.3", "x");
  ASSERT_EQ(s.SendOne(kCostly), "x") << "and now it is backlogged, deep in debt";
  for (int i = 1; i <= 20; ++i) s.Add("127.0.1." + std::to_string(i), "a");
  std::string sent;
  while (sent.empty() || sent.back() != 'x') sent += s.SendOne(kCostly);
  ASSERT_LE(sent.size(), 5u) << "the backlogged take every fifth turn: most of the crowd still waits";
  s.Add("127.0.0.2", "c");
  EXPECT_EQ(s.SendOne(), "c");
}

// The daemon away and back: the time away does not count against a
// request that waited for it, whenever it came, so it goes once the
// daemon is back rather than reading busy at once; from then on its wait
// counts again.
TEST(DaemonShare, TheTimeAwayDoesNotCountAgainstTheWaitingRequests) {
  DaemonQueueOptions options;
  options.concurrencyFloor = options.concurrencyCeiling = 1;
  Queue queue(options);
  const Clock::time_point start{};
  const auto none = [](Queue::Holder) { return true; };
  queue.Add(peer("127.0.0.2"), Kind::owners, 1, start);
  ASSERT_TRUE(queue.Next(start, none));                                     // the one place
  queue.Add(peer("127.0.0.3"), Kind::owners, 2, start + milliseconds(50));  // before the absence
  queue.SessionDown(start + milliseconds(100));
  queue.Add(peer("127.0.0.4"), Kind::owners, 3, start + milliseconds(900));  // during it
  EXPECT_FALSE(queue.Next(start + milliseconds(5000), none)) << "away: none turned away";
  EXPECT_FALSE(queue.NextExpiry());
  queue.SessionUp(start + milliseconds(5000));
  // The one sent before holds no place now: the next goes, not busy.
  const auto sent = queue.Next(start + milliseconds(5000), none);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->what, Queue::Step::send) << "none busy at once when it comes back";
  EXPECT_EQ(sent->holder, 2u);
  EXPECT_FALSE(queue.Next(start + milliseconds(5000), none));
  // The other came during the absence: none of its wait counted yet.
  EXPECT_EQ(queue.NextExpiry(), start + milliseconds(6000));
  EXPECT_FALSE(queue.Next(start + milliseconds(6000), none));
  const auto busy = queue.Next(start + milliseconds(6001), none);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->what, Queue::Step::busy);
  EXPECT_EQ(busy->holder, 3u);
}

// While the query budget holds an owners request back, the daemon answering
// the resolves of queries under way, its wait counts: the limit, never
// filled, is no slow start to wait for, and the request reads busy past
// the bound.
TEST(DaemonShare, AWaitForTheQueryBudgetIsWithinTheBound) {
  Queue queue(DaemonQueueOptions{});
  const Clock::time_point start{};
  const auto noBudget = [](Queue::Holder) { return false; };
  queue.Add(peer("127.0.0.2"), Kind::owners, 1, start);
  std::string steps;
  for (int i = 0; i <= 11; ++i) {
    const Clock::time_point now = start + milliseconds(100 * i);
    queue.Add(peer("127.0.0.3"), Kind::resolve, 2, now);
    while (auto step = queue.Next(now, noBudget)) {
      if (step->what == Queue::Step::busy) {
        steps += "busy:" + std::to_string(step->holder) + "@" + std::to_string(100 * i) + " ";
        continue;
      }
      queue.Finished(step->id, now + milliseconds(1), true, kCheap);
    }
  }
  EXPECT_EQ(steps, "busy:1@1100 ");
}

}  // namespace
