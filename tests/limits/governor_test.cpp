// The one place the limits are decided, without sockets: what a client sees
// at the door, which connections are closed over a budget (and only when the
// governor is asked, once a turn), and which waiting daemon requests go out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <map>
#include "addresses.h"
#include "limits/governor.h"

namespace {

using server_test::peer;
using TestGovernor = Governor;
using Door = TestGovernor::Door;
using Cause = TestGovernor::Cause;
using Kind = RequestKind;
using Clock = TestGovernor::Clock;
using namespace std::chrono_literals;

const Clock::time_point kStart{};

Limits small_limits() {
  Limits limits;
  limits.maxConnections = 3;
  limits.maxConnectionsPerAddress = 2;
  limits.maxRefusedConnections = 1;
  limits.maxPendingLineBytes = 100;
  limits.maxPendingAnswerBytes = 100;
  limits.maxQueryBytes = 1000;
  limits.minReplyEstimate = 0;
  // Room at the daemon for every request here: the query budget alone holds them back.
  limits.daemonConcurrencyFloor = 8;
  limits.daemonQueueWait = 1000ms;
  return limits;
}

// A reply reckoned to cost 600 of the query budget's 1000: one request in
// flight at a time.
constexpr std::size_t kEstimate = 600;

struct Closed {
  std::uint64_t id;
  Cause cause;
  bool operator==(const Closed&) const = default;
};

std::vector<Closed> closes_of(const std::vector<TestGovernor::Close>& closes) {
  std::vector<Closed> closed;
  for (const auto& close : closes) closed.push_back({close.id, close.cause});
  return closed;
}
std::vector<Closed> closes_of(const TestGovernor::Decisions& decided) { return closes_of(decided.closes); }

// The labels of the requests that wait, by request id, as the server keeps
// what it sends.
std::map<TestGovernor::RequestId, std::string> labels;

// Asks for request `label` of connection `id`: "go", "wait" or "drop".
std::string ask(TestGovernor& governor, std::uint64_t id, Kind kind, std::string label,
                Clock::time_point now = kStart) {
  const auto asked = governor.Request(id, kind, now);
  if (asked.what == TestGovernor::Asked::wait) labels[asked.id] = label;
  switch (asked.what) {
    case TestGovernor::Asked::go:
      return "go";
    case TestGovernor::Asked::wait:
      return "wait";
    case TestGovernor::Asked::drop:
      return "drop";
  }
  return "?";
}

// The labels of the requests one Decide sends, and of those it turns away ("busy:" first).
std::string steps_of(TestGovernor& governor, Clock::time_point now = kStart) {
  const auto& decided = governor.Decide(now);
  std::string steps;
  for (const auto id : decided.sends) steps += (steps.empty() ? "" : " ") + labels.at(id);
  for (const auto id : decided.busy) steps += (steps.empty() ? "busy:" : " busy:") + labels.at(id);
  return steps;
}

// Admits connections 1..count, each from its own address.
void admit(TestGovernor& governor, std::uint64_t count) {
  for (std::uint64_t id = 1; id <= count; ++id) {
    ASSERT_EQ(governor.Enter(id, peer("127.0.0." + std::to_string(10 + id)), false).door, Door::admit);
  }
}

TEST(GovernorDoor, EachCapAndWhatTheClientIsGiven) {
  TestGovernor governor(small_limits(), kEstimate);
  const PeerAddress crowd = peer("127.0.0.2");
  EXPECT_EQ(governor.Enter(1, crowd, false).door, Door::admit);
  EXPECT_EQ(governor.Enter(2, crowd, false).door, Door::admit);
  const auto ownCap = governor.Enter(3, crowd, true);
  EXPECT_EQ(ownCap.door, Door::refuse_address);  // never evicts for its own address
  EXPECT_TRUE(ownCap.withLine);
  EXPECT_EQ(governor.Enter(4, peer("127.0.0.3"), false).door, Door::admit);
  EXPECT_TRUE(governor.AtCap());
  EXPECT_EQ(governor.Enter(5, peer("127.0.0.4"), true).door, Door::evict_then_admit);
  EXPECT_EQ(governor.Open(), 4u);  // until the room maker leaves
  governor.Leave(1);
  EXPECT_EQ(governor.Open(), 3u);
  EXPECT_EQ(governor.Enter(6, peer("127.0.0.5"), false).door, Door::refuse_full);
}

// While one refused client is still given its line, the next is closed at
// once; being closed without a line holds no place, so once the first has
// gone the next refused client reads its line again.
TEST(GovernorDoor, RefusedClientsWithoutALineHoldNoPlaceAmongTheRefused) {
  TestGovernor governor(small_limits(), kEstimate);
  const PeerAddress crowd = peer("127.0.0.2");
  governor.Enter(1, crowd, false);
  governor.Enter(2, crowd, false);
  EXPECT_TRUE(governor.Enter(3, crowd, false).withLine);
  EXPECT_EQ(governor.Refusing(), 1u);
  for (std::uint64_t id : {4, 5, 6}) EXPECT_FALSE(governor.Enter(id, crowd, false).withLine) << id;
  EXPECT_EQ(governor.Refusing(), 1u);
  governor.Leave(4);  // closed without a line: leaves nothing to count out
  governor.Leave(3);
  EXPECT_EQ(governor.Refusing(), 0u);
  EXPECT_TRUE(governor.Enter(7, crowd, false).withLine);
  EXPECT_EQ(governor.Open(), 2u);  // refusals never took a slot
}

// Past the line budget the largest holders close at once, largest first
// and only as many as it takes: reads must not run past it within a turn.
// The one telling may be among them (it then ends itself).
TEST(GovernorBudgets, PastTheLineBudgetTheLargestHoldersCloseAtOnce) {
  TestGovernor governor(small_limits(), kEstimate);
  admit(governor, 3);
  EXPECT_TRUE(governor.HoldLine(1, 30).empty());
  EXPECT_TRUE(governor.HoldLine(2, 50).empty());
  EXPECT_EQ(closes_of(governor.HoldLine(3, 40)), (std::vector<Closed>{{2, Cause::line_budget}}));  // 120 of 100
  EXPECT_EQ(governor.Open(), 2u);  // counted out at once
  EXPECT_EQ(closes_of(governor.HoldLine(1, 70)), (std::vector<Closed>{{1, Cause::line_budget}})) << "the caller";
  EXPECT_TRUE(governor.HoldLine(3, 100).empty()) << "exactly the budget is not over it";
  EXPECT_TRUE(governor.HoldLine(3, 10).empty());
  EXPECT_EQ(governor.LineHeld(), 10u);
  EXPECT_TRUE(governor.Decide(kStart).Empty()) << "nothing left for the turn's end";
}

// Past the answer budget the largest holders of answers not taken close,
// largest first and only as many as it takes, and only when the governor
// decides, never while a share is told.
TEST(GovernorBudgets, PastTheAnswerBudgetTheLargestHoldersCloseAtTheDecision) {
  TestGovernor governor(small_limits(), kEstimate);
  admit(governor, 3);
  governor.HoldAnswer(1, 30);
  governor.HoldAnswer(2, 50);
  governor.HoldAnswer(3, 40);      // 120 of 100
  governor.HoldAnswer(1, 35);      // 125
  EXPECT_EQ(governor.Open(), 3u);  // told, not yet decided
  EXPECT_EQ(closes_of(governor.Decide(kStart)), (std::vector<Closed>{{2, Cause::answer_budget}}));
  EXPECT_EQ(governor.Open(), 2u);  // counted out at once
  EXPECT_TRUE(governor.Decide(kStart).Empty());
  governor.HoldAnswer(1, 0);
  governor.HoldAnswer(3, 100);
  EXPECT_TRUE(governor.Decide(kStart).Empty()) << "exactly the budget is not over it";
}

TEST(GovernorBudgets, QueriesThatHoldTooMuchTogetherCloseLargestFirst) {
  TestGovernor governor(small_limits(), 100);  // three requests in flight at once
  admit(governor, 3);
  for (std::uint64_t id : {1, 2, 3}) ASSERT_EQ(ask(governor, id, Kind::owners, "q"), "go");
  EXPECT_TRUE(governor.Charge(1, 300));
  EXPECT_TRUE(governor.Charge(2, 500));
  EXPECT_TRUE(governor.Charge(3, 100));
  // The answer waiting for its client is what its query holds from then on.
  governor.HoldAnswer(3, 90);
  EXPECT_TRUE(governor.Decide(kStart).Empty());  // 890 of 1000
  EXPECT_TRUE(governor.Charge(1, 450));          // 1040
  EXPECT_EQ(closes_of(governor.Decide(kStart)), (std::vector<Closed>{{2, Cause::query_budget}}));
  EXPECT_FALSE(governor.Charge(2, 10)) << "its query is to end";
  EXPECT_EQ(governor.Queries().Charged(), 540u);
}

// A request that waits for room goes out at the decision after room is
// made, whoever made it: a connection that closed, or a query whose answer
// was handed over (even an empty one, which its connection never holds).
TEST(GovernorRequests, AWaitingRequestGoesOnceRoomIsMade) {
  const struct {
    const char* what;
    std::function<void(TestGovernor&)> makeRoom;
  } cases[] = {
      {"its holder closes", [](TestGovernor& g) { g.Leave(1); }},
      {"its holder's answer is handed over, empty", [](TestGovernor& g) { g.Delivered(1); }},
      {"its holder's answer is taken by its client",
       [](TestGovernor& g) {
         g.Delivered(1);
         g.HoldAnswer(1, 80);
         g.HoldAnswer(1, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestGovernor governor(small_limits(), kEstimate);
    admit(governor, 2);
    EXPECT_EQ(ask(governor, 1, Kind::owners, "first"), "go") << "nothing waits, and there is room";
    governor.Charge(1, 800);
    EXPECT_EQ(ask(governor, 2, Kind::owners, "second"), "wait");
    EXPECT_EQ(steps_of(governor), "") << "no room for its reply";
    c.makeRoom(governor);
    EXPECT_EQ(steps_of(governor), "second");
    EXPECT_TRUE(governor.Decide(kStart).Empty());
  }
}

TEST(GovernorRequests, ARequestOfAConnectionGoneIsNeverSent) {
  TestGovernor governor(small_limits(), kEstimate);
  admit(governor, 2);
  EXPECT_EQ(ask(governor, 7, Kind::owners, "unknown"), "drop");
  EXPECT_EQ(ask(governor, 1, Kind::owners, "first"), "go");
  governor.Charge(1, 800);
  EXPECT_EQ(ask(governor, 2, Kind::owners, "second"), "wait");
  // Cannot be, but waits all the same: behind the one that waits.
  EXPECT_EQ(ask(governor, 2, Kind::resolve, "its resolve", kStart + 2000ms), "wait");
  governor.Leave(2);
  governor.Leave(1);
  const auto& decided = governor.Decide(kStart + 5s);
  EXPECT_TRUE(decided.sends.empty() && decided.busy.empty()) << "neither sent nor turned away busy";
  EXPECT_EQ(decided.dropped.size(), 2u) << "both named, for their senders to forget";
  EXPECT_TRUE(governor.Decide(kStart + 5s).Empty());
}

// While the query budget has no room, a query's resolves still go (they
// free its memory sooner); an owners request that waits past the bound is
// turned away, and the bound is when the next Decide is due.
TEST(GovernorRequests, ResolvesGoWithoutRoomAndAnOwnersRequestTurnedAwayBusy) {
  TestGovernor governor(small_limits(), kEstimate);
  admit(governor, 3);
  EXPECT_EQ(ask(governor, 1, Kind::owners, "a"), "go");
  governor.Charge(1, 800);
  EXPECT_EQ(ask(governor, 2, Kind::owners, "b", kStart + 10ms), "wait");
  EXPECT_EQ(governor.NextExpiry(), kStart + 10ms + 1000ms);
  EXPECT_EQ(ask(governor, 1, Kind::resolve, "a's resolve", kStart + 20ms), "wait") << "one waits already";
  EXPECT_EQ(steps_of(governor, kStart + 20ms), "a's resolve");
  EXPECT_EQ(steps_of(governor, kStart + 1010ms), "") << "at the bound, not past it";
  EXPECT_EQ(steps_of(governor, kStart + 1011ms), "busy:b");
  EXPECT_FALSE(governor.NextExpiry());
  EXPECT_EQ(governor.DaemonRequests().Totals().busy, 1u);
}

// The daemon's concurrency limit holds requests back whatever the budget
// allows; one finished makes room for the next, and a session come back up
// starts again at the floor.
TEST(GovernorRequests, TheConcurrencyLimitHoldsRequestsBack) {
  Limits limits = small_limits();
  limits.daemonConcurrencyFloor = 2;
  TestGovernor governor(limits, 10);
  admit(governor, 3);
  const auto first = governor.Request(1, Kind::resolve, kStart);
  ASSERT_EQ(first.what, TestGovernor::Asked::go);
  EXPECT_EQ(ask(governor, 2, Kind::resolve, "r2"), "go");
  EXPECT_EQ(ask(governor, 3, Kind::resolve, "r3"), "wait") << "two in flight: the floor";
  EXPECT_EQ(steps_of(governor), "");
  governor.Finished(first.id, kStart + 1ms, true);
  EXPECT_EQ(steps_of(governor, kStart + 1ms), "r3");
  EXPECT_EQ(governor.DaemonRequests().InFlight(), 2u);
  governor.Session(true, kStart + 2ms);
  EXPECT_EQ(governor.DaemonRequests().Limit(), 2u);
}

TEST(GovernorRequests, TheQueryRateIsTakenFromTheConnectionsAddress) {
  Limits limits = small_limits();
  limits.queryBurst = 2;
  limits.queryRate = 1;
  TestGovernor governor(limits, kEstimate);
  const PeerAddress shared = peer("127.0.0.2");
  governor.Enter(1, shared, false);
  governor.Enter(2, shared, false);
  EXPECT_TRUE(governor.TakeQueryToken(1, 0));
  EXPECT_TRUE(governor.TakeQueryToken(2, 0));
  EXPECT_FALSE(governor.TakeQueryToken(1, 0)) << "the same address's bucket";
  EXPECT_FALSE(governor.TakeQueryToken(9, 5000)) << "not known";
  EXPECT_TRUE(governor.TakeQueryToken(2, 1000));
}

}  // namespace
