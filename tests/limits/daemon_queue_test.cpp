// The fair daemon queue under scripted time: which request goes next, by
// kind, by source and by wait; what waits too long; what the budget and the
// limit hold back. Requests are named by labels ("a1": source a's first),
// and each case reads the labels the queue sends, in order.

#include "limits/daemon_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "addresses.h"
#include "limits/query_budget.h"

namespace {

using server_test::peer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Queue = DaemonQueue<PeerAddress>;
using Kind = Queue::Kind;

// A queue with its clock and the ids of its requests by label.
class Script {
 public:
  explicit Script(DaemonQueueOptions options = Fixed(1)) : queue(options) {}

  // A limit that stays at `n` (floor and ceiling alike).
  static DaemonQueueOptions Fixed(std::size_t n) {
    DaemonQueueOptions options;
    options.concurrencyFloor = options.concurrencyCeiling = n;
    return options;
  }

  void Add(const std::string& ip, const std::string& label, Kind kind = Kind::owners, Queue::Holder holder = 0) {
    const Queue::Id id = queue.Add(peer(ip), kind, holder, now);
    ids[label] = id;
    labels[id] = label;
  }
  const std::string& Label(Queue::Id id) const { return labels.at(id); }
  // Adds `count` owners requests of `ip`, labelled prefix1, prefix2...
  void AddMany(const std::string& ip, const std::string& prefix, int count) {
    for (int i = 1; i <= count; ++i) Add(ip, prefix + std::to_string(i));
  }

  // What the queue does now, until it does nothing: the labels sent, and
  // "busy:" and the label of a request turned away. With `finish`, each
  // sent request is answered at once, so that a limit of one sends them
  // one by one.
  std::string Steps(bool finish = true, bool room = true) {
    std::string steps;
    while (auto step = queue.Next(now, [room](Queue::Holder) { return room; })) {
      if (!steps.empty()) steps += ' ';
      if (step->what == Queue::Step::busy) {
        steps += "busy:" + Label(step->id);
        continue;
      }
      steps += Label(step->id);
      if (finish) queue.Finished(step->id, now + milliseconds(1), true);
    }
    return steps;
  }
  // The next `count` sends, each answered before the next is chosen.
  std::string Sends(int count) {
    std::string steps;
    for (int i = 0; i < count; ++i) {
      auto step = queue.Next(now, [](Queue::Holder) { return true; });
      if (!step) break;
      if (!steps.empty()) steps += ' ';
      steps += Label(step->id);
      queue.Finished(step->id, now + milliseconds(1), true);
    }
    return steps;
  }
  void Finish(const std::string& label) { queue.Finished(ids.at(label), now, true); }

  Queue queue;
  Clock::time_point now{};
  std::map<std::string, Queue::Id> ids;
  std::map<Queue::Id, std::string> labels;
};

TEST(DaemonQueue, AQueryUnderWayGoesFirst) {
  Script s(Script::Fixed(10));
  s.Add("127.0.0.2", "owners", Kind::owners);
  s.Add("127.0.0.3", "form", Kind::other_form_owners);
  s.Add("127.0.0.4", "resolve", Kind::resolve);
  s.Add("127.0.0.5", "resolve2", Kind::resolve);
  EXPECT_EQ(s.Steps(false), "resolve resolve2 form owners");
}

// Without room in the query budget no owners request goes, of either kind;
// resolves still do, since finishing their queries is what frees room.
TEST(DaemonQueue, WithoutRoomOnlyResolvesGo) {
  Script s(Script::Fixed(10));
  s.Add("127.0.0.2", "owners", Kind::owners);
  s.Add("127.0.0.3", "form", Kind::other_form_owners);
  s.Add("127.0.0.4", "resolve", Kind::resolve);
  EXPECT_EQ(s.Steps(false, /*room=*/false), "resolve");
  EXPECT_EQ(s.queue.Waiting(), 2u);
  EXPECT_EQ(s.Steps(false, true), "form owners");
}

// The query budget decides the room: an owners request reserves the
// estimate as it goes, and waits while the estimate does not fit.
TEST(DaemonQueue, OwnersRequestsReserveTheirEstimateInTheBudget) {
  QueryBudget budget(100, 40);
  Script s(Script::Fixed(10));
  s.Add("127.0.0.2", "o1", Kind::owners, 1);
  s.Add("127.0.0.3", "o2", Kind::owners, 2);
  s.Add("127.0.0.4", "o3", Kind::owners, 3);
  s.Add("127.0.0.5", "r4", Kind::resolve, 4);
  std::string sent;
  const auto pump = [&] {
    while (auto step = s.queue.Next(s.now, [&](Queue::Holder h) { return budget.TryReserve(h); }))
      sent += s.Label(step->id) + " ";
  };
  pump();
  EXPECT_EQ(sent, "r4 o1 o2 ");
  EXPECT_EQ(budget.Reserved(), 80u);
  budget.Release(1);
  pump();
  EXPECT_EQ(sent, "r4 o1 o2 o3 ");
}

// The limit holds requests back; each reply frees a place.
TEST(DaemonQueue, TheLimitHoldsTheRestBack) {
  Script s(Script::Fixed(2));
  s.AddMany("127.0.0.2", "a", 4);
  EXPECT_EQ(s.Steps(false), "a1 a2");
  EXPECT_EQ(s.queue.InFlight(), 2u);
  s.Finish("a1");
  EXPECT_EQ(s.Steps(false), "a3");
  s.queue.Finished(s.ids.at("a1"), s.now, true);  // twice: nothing more
  EXPECT_EQ(s.Steps(false), "");
}

// Sources take turns, one request each; a source that had nothing waiting
// goes ahead of those with a backlog, and when served with more to send it
// goes behind them.
TEST(DaemonQueue, ASparseSourceGoesAheadOfTheBacklogged) {
  Script s;
  s.AddMany("127.0.0.10", "a", 4);
  s.AddMany("127.0.0.11", "b", 4);
  EXPECT_EQ(s.Sends(3), "a1 b1 a2");
  s.Add("127.0.0.2", "c1");
  EXPECT_EQ(s.Sends(2), "c1 b2");
  s.Add("127.0.0.2", "c2");  // nothing of c waits: sparse again
  s.Add("127.0.0.2", "c3");  // ... and now c has a backlog
  EXPECT_EQ(s.Steps(), "c2 a3 b3 c3 a4 b4");
}

// A crowd of sparse sources cannot shut a backlogged one out: it gets every
// fifth turn while both wait (z1 was a sparse turn itself).
TEST(DaemonQueue, TheBackloggedKeepAShareBesideManySparseSources) {
  Script s;
  s.AddMany("127.0.0.2", "z", 4);
  EXPECT_EQ(s.Sends(1), "z1");
  for (int i = 1; i <= 10; ++i) s.Add("127.0.1." + std::to_string(i), "s" + std::to_string(i));
  EXPECT_EQ(s.Steps(), "s1 s2 s3 z2 s4 s5 s6 s7 z3 s8 s9 s10 z4");
}

// A source's place does not depend on its address: a one-at-a-time client
// beside a crowd of one-at-a-time sources gets the same share wherever its
// address sorts (inside the crowd's range, below it, above it; IPv4 and
// IPv6 /64s).
TEST(DaemonQueue, AnAddressThatSortsInsideOrBelowACrowdGetsItsShare) {
  const struct {
    const char* client;
    const char* crowdPrefix;  // the crowd's 50 addresses: prefix + 2, 4 .. 100
  } cases[] = {
      {"127.1.200.51", "127.1.200."},       // inside
      {"127.0.0.2", "127.1.0."},            // above
      {"127.255.0.2", "127.1.0."},          // below
      {"127.0.0.2", "2001:db8:0:"},         // IPv6 /64s, which sort below IPv4
      {"2001:db8:0:51::1", "2001:db8:0:"},  // inside, IPv6
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    Script s;
    const auto crowd = [&](int i) {
      const std::string prefix = c.crowdPrefix;
      const std::string part = std::to_string(2 * i);
      return prefix.find(':') == std::string::npos ? prefix + part : prefix + part + "::1";
    };
    for (int i = 1; i <= 50; ++i) s.Add(crowd(i), "crowd" + std::to_string(i));
    s.Add(c.client, "client");
    // Each request sent is asked again at once by the same source.
    std::map<std::string, int> sends;
    for (int turn = 0; turn < 5100; ++turn) {
      auto step = s.queue.Next(s.now, [](Queue::Holder) { return true; });
      ASSERT_TRUE(step);
      ++sends[s.Label(step->id)];
      s.queue.Finished(step->id, s.now, true);
      const std::string label = s.Label(step->id);
      s.Add(label == "client" ? std::string(c.client) : crowd(std::stoi(label.substr(5))), label);
    }
    EXPECT_EQ(sends["client"], 100);
    EXPECT_EQ(sends["crowd1"], 100);
    EXPECT_EQ(sends["crowd50"], 100);
  }
}

// Among sparse sources the one served longest ago goes first, whenever its
// request came; that is remembered after its last request has gone, for
// up to maxSources sources. A source never seen counts as served when its
// request came, so a stream of new addresses does not pass known ones.
TEST(DaemonQueue, ASourceKeepsItsPlaceWhenItsRequestsHaveGone) {
  Script s;
  s.Add("127.0.0.2", "x1");
  s.Add("127.0.0.3", "y1");
  EXPECT_EQ(s.Steps(), "x1 y1");
  s.Add("127.0.0.4", "new1");  // never seen: counts as served now
  s.Add("127.0.0.3", "y2");
  s.Add("127.0.0.2", "x2");
  EXPECT_EQ(s.Steps(), "x2 y2 new1");

  DaemonQueueOptions forgetful = Script::Fixed(1);
  forgetful.maxSources = 1;
  Script f(forgetful);
  f.Add("127.0.0.2", "x1");
  f.Add("127.0.0.3", "y1");
  EXPECT_EQ(f.Steps(), "x1 y1");  // x, idle longest, forgotten
  EXPECT_EQ(f.queue.Sources(), 1u);
  f.Add("127.0.0.3", "y2");
  f.Add("127.0.0.2", "x2");
  EXPECT_EQ(f.Steps(), "y2 x2");
}

// A request that waited past maxWait is not sent: it comes back as busy
// (oldest first, whatever the room), and is counted. NextExpiry says when.
TEST(DaemonQueue, ARequestThatWaitedTooLongIsTurnedAway) {
  Script s;
  s.Add("127.0.0.2", "a1");
  EXPECT_EQ(s.Steps(false), "a1");  // the one place, never freed
  s.Add("127.0.0.3", "b1");
  s.now += milliseconds(500);
  s.Add("127.0.0.4", "c1");
  EXPECT_EQ(s.queue.NextExpiry(), Clock::time_point{} + milliseconds(1000));
  s.now = Clock::time_point{} + milliseconds(1000);
  EXPECT_EQ(s.Steps(false), "");  // at the bound, not past it
  s.now += milliseconds(1);
  EXPECT_EQ(s.Steps(false), "busy:b1");
  EXPECT_EQ(s.queue.NextExpiry(), Clock::time_point{} + milliseconds(1500));
  s.Finish("a1");
  EXPECT_EQ(s.Steps(false), "c1");
  EXPECT_EQ(s.queue.NextExpiry(), std::nullopt);
  EXPECT_EQ(s.queue.Totals().busy, 1u);
  EXPECT_EQ(s.queue.Totals().sent, 2u);
}

// A waiting request whose query ended is dropped and its id handed back;
// one already sent cannot be, and its place frees when it finishes.
TEST(DaemonQueue, CancelledRequestsAreNotSent) {
  Script s;
  s.Add("127.0.0.2", "a1", Kind::owners, 7);
  s.Add("127.0.0.2", "a2", Kind::owners, 7);
  s.Add("127.0.0.3", "b1", Kind::owners, 8);
  s.Add("127.0.0.2", "a3", Kind::resolve, 7);
  s.Add("127.0.0.4", "c1", Kind::owners, 9);
  EXPECT_EQ(s.Steps(false), "a3");
  EXPECT_FALSE(s.queue.Cancel(s.ids.at("a3")));  // sent
  EXPECT_TRUE(s.queue.Cancel(s.ids.at("b1")));
  std::vector<std::string> dropped;
  for (const Queue::Id id : s.queue.CancelHolder(7)) dropped.push_back(s.Label(id));
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(s.queue.Waiting(), 1u);
  s.Finish("a3");
  EXPECT_EQ(s.Steps(), "c1");
  EXPECT_EQ(s.queue.Totals().cancelled, 3u);
}

// Whatever the mix of adds, sends, replies, cancels and waits, every
// request leaves exactly once (sent, busy or cancelled), the daemon never
// holds more than the limit, and the sources remembered stay bounded.
TEST(DaemonQueue, EveryRequestLeavesOnceAndTheBoundsHold) {
  DaemonQueueOptions options;
  options.concurrencyFloor = 2;
  options.concurrencyCeiling = 16;
  options.maxSources = 8;
  Queue queue(options);
  Clock::time_point now{};
  unsigned seed = 11;
  const auto random = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  std::vector<Queue::Id> waiting, inFlight;
  std::map<Queue::Id, int> left;  // times each id left the queue
  std::size_t added = 0;
  for (int i = 0; i < 20000; ++i) {
    now += std::chrono::microseconds(random() % 400);
    switch (random() % 4) {
      case 0:
      case 1: {
        const auto kind = static_cast<Kind>(random() % 3);
        const std::string ip = "127.0." + std::to_string(random() % 3) + "." + std::to_string(random() % 10);
        const auto id = queue.Add(peer(ip), kind, random() % 50, now);
        waiting.push_back(id);
        ++added;
        break;
      }
      case 2:
        if (!inFlight.empty()) {
          const std::size_t pick = random() % inFlight.size();
          queue.Finished(inFlight[pick], now, random() % 5 != 0);
          inFlight.erase(inFlight.begin() + static_cast<long>(pick));
        }
        break;
      case 3:
        if (!waiting.empty() && random() % 4 == 0) {
          const Queue::Id id = waiting[random() % waiting.size()];
          if (queue.Cancel(id)) ++left[id];
        }
        break;
    }
    while (auto step = queue.Next(now, [&](Queue::Holder) { return random() % 3 != 0; })) {
      ++left[step->id];
      if (step->what == Queue::Step::send) inFlight.push_back(step->id);
    }
    ASSERT_LE(queue.InFlight(), queue.Limit());
    ASSERT_EQ(queue.InFlight(), inFlight.size());
    ASSERT_LE(queue.Sources(), 8u + queue.Waiting());
  }
  for (const auto& [id, times] : left) ASSERT_EQ(times, 1) << id;
  const auto& totals = queue.Totals();
  EXPECT_EQ(totals.added, added);
  EXPECT_EQ(totals.sent + totals.busy + totals.cancelled + queue.Waiting(), added);
  EXPECT_GT(totals.busy, 0u);
  EXPECT_GT(totals.sent, 1000u);
}

}  // namespace

namespace {

// A request that finds nothing waiting and room goes at once (SendNow),
// counted in flight like any; with anything waiting, or no room, or no room
// in the budget for an owners request, it must wait its turn (Add).
TEST(DaemonQueue, NothingWaitingAndRoomSendsAtOnce) {
  Script s(Script::Fixed(2));
  const auto yes = [](Queue::Holder) { return true; };
  const auto no = [](Queue::Holder) { return false; };
  const auto a = s.queue.SendNow(peer("127.0.0.2"), Kind::owners, 1, s.now, yes);
  ASSERT_TRUE(a);
  EXPECT_FALSE(s.queue.SendNow(peer("127.0.0.3"), Kind::owners, 2, s.now, no)) << "no room in the budget";
  EXPECT_TRUE(s.queue.SendNow(peer("127.0.0.3"), Kind::resolve, 2, s.now, no)) << "a resolve needs none";
  EXPECT_EQ(s.queue.InFlight(), 2u);
  EXPECT_FALSE(s.queue.SendNow(peer("127.0.0.4"), Kind::resolve, 3, s.now, yes)) << "the limit is full";
  s.Add("127.0.0.4", "c1");
  s.queue.Finished(*a, s.now + milliseconds(1), true);
  EXPECT_FALSE(s.queue.SendNow(peer("127.0.0.5"), Kind::resolve, 4, s.now, yes)) << "one waits: its turn first";
  EXPECT_EQ(s.Steps(false), "c1");
  EXPECT_EQ(s.queue.Totals().sent, 3u);
  EXPECT_EQ(s.queue.Totals().added, 3u);
}

// A source that waited keeps its place, and a send at once moves it on: it
// goes behind a source served before it, when both wait again.
TEST(DaemonQueue, ASendAtOnceMovesTheSourcesPlaceOn) {
  Script s(Script::Fixed(1));
  s.Add("127.0.0.2", "a1");
  s.Add("127.0.0.3", "b1");
  EXPECT_EQ(s.Steps(), "a1 b1");  // each remembered after its turn, a before b
  const auto atOnce = s.queue.SendNow(peer("127.0.0.2"), Kind::resolve, 0, s.now, [](Queue::Holder) { return true; });
  ASSERT_TRUE(atOnce);
  s.Add("127.0.0.2", "a2");
  s.Add("127.0.0.3", "b2");
  s.queue.Finished(*atOnce, s.now, true);
  EXPECT_EQ(s.Steps(), "b2 a2") << "a was served last";
}

}  // namespace
