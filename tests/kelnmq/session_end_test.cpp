// Sessions that end: the backlog's rules on their own (sent again at most
// once, together or one at a time, the culprit named, nothing new beside a
// request sent again alone), then against a fake daemon that restarts, goes
// away for good, or sends a reply over the transport bound among others.

#include "client_harness.h"
#include "kelnmq/backlog.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;
using kelnmq::Backlog;
using kelnmq::Completion;
using kelnmq::Ending;
using kelnmq::SessionEnd;

// Requests named by their body, each sent once already unless said.
struct Script {
  Clock::time_point t0 = Clock::now();
  std::vector<Completion> done;

  kelnmq::Request Made(const std::string& name, int sends = 1, std::chrono::milliseconds life = 10s) {
    return kelnmq::Request{kelnmq::ConnectionID{}, "rpc.test", name, nullptr, t0 + life, sends};
  }
  std::vector<kelnmq::Request> Made(std::initializer_list<const char*> names, int sends = 1) {
    std::vector<kelnmq::Request> made;
    for (const char* name : names) made.push_back(Made(name, sends));
    return made;
  }
  // What the backlog lets go with `onWire` on the wire, by body; each
  // counts as sent once more.
  std::vector<std::string> Next(Backlog& backlog, std::size_t onWire, std::vector<kelnmq::Request>* sent = nullptr) {
    std::vector<std::string> names;
    kelnmq::Request next;
    while (backlog.TakeNext(onWire, next)) {
      names.push_back(next.body);
      ++next.sends;
      ++onWire;
      if (sent) sent->push_back(std::move(next));
    }
    return names;
  }
  std::vector<Ending> Endings() const {
    std::vector<Ending> endings;
    for (const Completion& job : done) endings.push_back(job.ending);
    return endings;
  }
};

TEST(BacklogTest, RepliesLostAreSentAgainTogetherBeforeNewRequests) {
  Script s;
  Backlog backlog;
  backlog.Hold(s.Made("new", 0));
  backlog.SessionEnded(s.Made({"a", "b"}), SessionEnd::replies_lost, "too large", s.done);
  EXPECT_TRUE(s.done.empty());
  EXPECT_FALSE(backlog.OneAtATime());
  EXPECT_EQ(s.Next(backlog, 3), (std::vector<std::string>{"a", "b", "new"}));
  EXPECT_TRUE(backlog.Empty());
}

// ZeroMQ gave the session up for a reply nobody can name: each request goes
// out again alone, nothing else beside it, and the one alone on the wire
// when it happens again is the culprit. The rest go on one at a time, then
// the new ones all together.
TEST(BacklogTest, GivenUpSendsAgainOneAtATimeAndNamesTheCulprit) {
  Script s;
  Backlog backlog;
  backlog.SessionEnded(s.Made({"a", "bad", "c"}), SessionEnd::given_up, "reply of more than 9 bytes", s.done);
  backlog.Hold(s.Made("new1", 0));
  backlog.Hold(s.Made("new2", 0));
  EXPECT_TRUE(backlog.OneAtATime());
  std::vector<kelnmq::Request> onWire;
  EXPECT_EQ(s.Next(backlog, 0, &onWire), (std::vector<std::string>{"a"}));
  EXPECT_EQ(s.Next(backlog, 1), std::vector<std::string>{});  // a's reply is awaited
  onWire.clear();                                             // a answered
  EXPECT_EQ(s.Next(backlog, 0, &onWire), (std::vector<std::string>{"bad"}));
  backlog.SessionEnded(std::move(onWire), SessionEnd::given_up, "reply of more than 9 bytes", s.done);
  ASSERT_EQ(s.Endings(), std::vector<Ending>{Ending::too_large});
  EXPECT_EQ(s.done[0].reason, "reply of more than 9 bytes");
  onWire.clear();
  EXPECT_EQ(s.Next(backlog, 0, &onWire), (std::vector<std::string>{"c"}));
  // Even with nothing left to send again, the last one may still be the culprit.
  EXPECT_EQ(s.Next(backlog, 1), std::vector<std::string>{});
  EXPECT_EQ(s.Next(backlog, 0), (std::vector<std::string>{"new1", "new2"}));
  EXPECT_FALSE(backlog.OneAtATime());
}

// Whatever ends the second session, a request on the wire for the second
// time is not sent a third: it fails, and the others go on.
TEST(BacklogTest, NoRequestGoesOutAThirdTime) {
  for (SessionEnd how : {SessionEnd::replies_lost, SessionEnd::given_up}) {
    Script s;
    Backlog backlog;
    std::vector<kelnmq::Request> onWire = s.Made({"twice"}, 2);
    onWire.push_back(s.Made("once"));
    backlog.SessionEnded(std::move(onWire), how, "too large", s.done);
    EXPECT_EQ(s.Endings(), std::vector<Ending>{Ending::lost_twice});
    EXPECT_EQ(s.Next(backlog, 0), (std::vector<std::string>{"once"}));
  }
}

// A daemon lost while a request was being sent again alone: that request
// was on the wire twice and fails as lost, not as the culprit; the search
// goes on one at a time.
TEST(BacklogTest, DaemonLostDuringTheSearchBlamesNoOne) {
  Script s;
  Backlog backlog;
  backlog.SessionEnded(s.Made({"a", "b"}), SessionEnd::given_up, "too large", s.done);
  std::vector<kelnmq::Request> onWire;
  s.Next(backlog, 0, &onWire);
  backlog.SessionEnded(std::move(onWire), SessionEnd::replies_lost, "too large", s.done);
  EXPECT_EQ(s.Endings(), std::vector<Ending>{Ending::lost_twice});
  EXPECT_TRUE(backlog.OneAtATime());
  EXPECT_EQ(s.Next(backlog, 0), (std::vector<std::string>{"b"}));
}

TEST(BacklogTest, WhatWaitsPastItsDeadlineTimesOut) {
  Script s;
  Backlog backlog;
  std::vector<kelnmq::Request> ended;
  ended.push_back(s.Made("again soon", 1, 100ms));
  ended.push_back(s.Made("again later", 1, 300ms));
  backlog.SessionEnded(std::move(ended), SessionEnd::replies_lost, "too large", s.done);
  backlog.Hold(s.Made("new soon", 0, 200ms));
  backlog.Hold(s.Made("new later", 0, 400ms));
  EXPECT_EQ(backlog.NextDeadline(), s.t0 + 100ms);
  backlog.Expire(s.t0 + 250ms, s.done);
  EXPECT_EQ(s.Endings(), (std::vector<Ending>{Ending::time_out, Ending::time_out}));
  EXPECT_EQ(backlog.NextDeadline(), s.t0 + 300ms);
  EXPECT_EQ(s.Next(backlog, 0), (std::vector<std::string>{"again later", "new later"}));
}

// A request taken to go out but refused by the socket (its session gone
// meanwhile) is put back where it was: first among those of its kind, ahead
// of the younger ones, so it goes out first again and its deadline, the
// earliest, is still the first one looked at.
TEST(BacklogTest, ARequestPutBackAfterAFailedSendKeepsItsPlace) {
  for (int sends : {0, 1}) {
    SCOPED_TRACE(sends == 0 ? "never sent" : "to send again");
    Script s;
    Backlog backlog;
    if (sends == 0) {
      backlog.Hold(s.Made("first", 0, 100ms));
      backlog.Hold(s.Made("second", 0, 200ms));
      backlog.Hold(s.Made("third", 0, 300ms));
    } else {
      std::vector<kelnmq::Request> ended;
      ended.push_back(s.Made("first", 1, 100ms));
      ended.push_back(s.Made("second", 1, 200ms));
      backlog.SessionEnded(std::move(ended), SessionEnd::replies_lost, "too large", s.done);
      backlog.Hold(s.Made("third", 0, 300ms));
    }
    kelnmq::Request refused;
    ASSERT_TRUE(backlog.TakeNext(0, refused));
    ASSERT_EQ(refused.body, "first");
    backlog.PutBack(std::move(refused));  // not sent: its count of sends unchanged
    EXPECT_EQ(backlog.Size(), 3u);
    EXPECT_EQ(backlog.NextDeadline(), s.t0 + 100ms);
    backlog.Expire(s.t0 + 150ms, s.done);
    EXPECT_EQ(s.Endings(), std::vector<Ending>{Ending::time_out});
    EXPECT_EQ(s.Next(backlog, 0), (std::vector<std::string>{"second", "third"}));
  }
  // Put back before anything expires, it is the next to go out.
  Script s;
  Backlog backlog;
  for (const char* name : {"first", "second", "third"}) backlog.Hold(s.Made(name, 0));
  kelnmq::Request refused;
  ASSERT_TRUE(backlog.TakeNext(0, refused));
  backlog.PutBack(std::move(refused));
  EXPECT_EQ(s.Next(backlog, 0), (std::vector<std::string>{"first", "second", "third"}));
}

// Against a fake daemon, with a reconnect wait the tests never reach
// unless they mean to.
class SessionEndTest : public ClientTest {
 protected:
  void SetUp() override { reconnectWait = 10s; }
};

// The daemon takes five requests and goes; three more are made while it is
// away; a new one at the same endpoint answers all eight, each once.
TEST_F(SessionEndTest, RestartedDaemonLosesNoRequest) {
  StartDaemon([](const DaemonRequest&) { return std::vector<Frames>{}; });
  StartClient(kLongWait);
  Outcomes outcomes(driver, 8);
  for (std::size_t i = 0; i < 5; ++i) Request(outcomes.For(i), std::to_string(i));
  ASSERT_TRUE(Eventually([this] { return daemon->Received() == 5; }));
  daemon.reset();
  ASSERT_TRUE(Eventually([this] { return sessionsEnded == 1; }));
  for (std::size_t i = 5; i < 8; ++i) Request(outcomes.For(i), std::to_string(i));
  driver.RunFor(300ms);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(outcomes.Get(i).calls, 0) << i;
  auto seen = std::make_shared<SeenBodies>();
  StartDaemon([seen](const DaemonRequest& r) {
    seen->Count(r.parts.at(0));
    return echo(r);
  });
  ASSERT_TRUE(outcomes.WaitAll());
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(outcomes.Get(i).parts, (Parts{"200", std::to_string(i)})) << i;
    EXPECT_EQ(seen->Times(std::to_string(i)), 1) << i;
  }
  const kelnmq::RequestCounters counted = client->request_counters();
  EXPECT_EQ(counted.sent, 8u);
  EXPECT_EQ(counted.resent, 5u);
  EXPECT_EQ(counted.failed, 0u);
  EXPECT_EQ(counted.oversizeReplies, 0u);
  EXPECT_EQ(connects, 2);
}

// Away for good: the requests on the wire and those made meanwhile fail
// once the wait is over, not before; afterwards a request fails at once.
TEST_F(SessionEndTest, DaemonAwayForGoodFailsRequestsOnceTheWaitIsOver) {
  reconnectWait = 400ms;
  StartDaemon([](const DaemonRequest&) { return std::vector<Frames>{}; });
  StartClient(kLongWait);
  Outcomes outcomes(driver, 3);
  Request(outcomes.For(0));
  ASSERT_TRUE(Eventually([this] { return daemon->Received() == 1; }));
  const Clock::time_point gone = Clock::now();
  daemon.reset();
  ASSERT_TRUE(Eventually([this] { return sessionsEnded == 1; }));
  Request(outcomes.For(1));
  ASSERT_TRUE(outcomes.Wait(0));
  ASSERT_TRUE(outcomes.Wait(1));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(outcomes.Get(i).kind, util::Kind::unavailable) << i;
    EXPECT_GE(outcomes.Get(i).at - gone, 350ms) << i;
  }
  EXPECT_TRUE(logs.Has(kelnmq::LogLevel::warn, "no session with " + endpoint + " within 400 ms; failing 2"));
  const Clock::time_point asked = Clock::now();
  Request(outcomes.For(2));
  ASSERT_TRUE(outcomes.Wait(2));
  EXPECT_LT(outcomes.Get(2).at - asked, 300ms);
  EXPECT_EQ(client->request_counters().notConnected, 3u);
}

// The daemon takes the request and goes, twice: it went out twice and is
// not sent a third time.
TEST_F(SessionEndTest, RequestLostWithTwoSessionsFails) {
  StartDaemon([](const DaemonRequest&) { return std::vector<Frames>{}; });
  StartClient(kLongWait);
  Outcomes outcomes(driver, 1);
  Request(outcomes.For(0), "lost");
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(Eventually([this] { return daemon->Received() == 1; })) << round;
    daemon.reset();
    ASSERT_TRUE(Eventually([&] { return sessionsEnded == round; })) << round;
    StartDaemon([](const DaemonRequest&) { return std::vector<Frames>{}; });
  }
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_EQ(outcomes.Get(0).kind, util::Kind::unavailable);
  EXPECT_EQ(outcomes.Get(0).reason, "lost with two sessions");
  driver.RunFor(200ms);
  EXPECT_EQ(daemon->Received(), 0);
  EXPECT_EQ(client->request_counters().resent, 1u);
}

// Twenty requests on the wire beside one whose reply is over the transport
// bound, and more made while they are sent again: every other request gets
// its own reply, the culprit fails alone, and none goes out more than twice.
TEST_F(SessionEndTest, CulpritAmongManyFailsAloneAndNoOtherIsLost) {
  maxMessageBytes = 64 * 1024;
  auto seen = std::make_shared<SeenBodies>();
  StartDaemon([seen](const DaemonRequest& r) {
    const int times = seen->Count(r.parts.at(0));
    if (r.parts.at(0) == "big") return std::vector<Frames>{reply_to(r, {"200", std::string(1 << 20, 'x')})};
    // Held back the first time: on the wire when the big reply comes.
    if (r.parts.at(0).rfind("held", 0) == 0 && times == 1) return std::vector<Frames>{};
    return echo(r);
  });
  StartClient(kLongWait);
  constexpr std::size_t kHeld = 20, kLater = 10;
  Outcomes held(driver, kHeld), big(driver, 1), later(driver, kLater);
  for (std::size_t i = 0; i < kHeld; ++i) Request(held.For(i), "held " + std::to_string(i));
  ASSERT_TRUE(Eventually([this] { return daemon->Received() == static_cast<int>(kHeld); }));
  Request(big.For(0), "big");
  ASSERT_TRUE(Eventually([this] { return sessionsEnded == 1; }));
  for (std::size_t i = 0; i < kLater; ++i) Request(later.For(i), "later " + std::to_string(i));
  ASSERT_TRUE(held.WaitAll());
  ASSERT_TRUE(big.WaitAll());
  ASSERT_TRUE(later.WaitAll());
  for (std::size_t i = 0; i < kHeld; ++i) {
    EXPECT_EQ(held.Get(i).parts, (Parts{"200", "held " + std::to_string(i)})) << i;
    EXPECT_EQ(seen->Times("held " + std::to_string(i)), 2) << i;
  }
  for (std::size_t i = 0; i < kLater; ++i) {
    EXPECT_EQ(later.Get(i).parts, (Parts{"200", "later " + std::to_string(i)})) << i;
    EXPECT_EQ(seen->Times("later " + std::to_string(i)), 1) << i;
  }
  EXPECT_EQ(big.Get(0).kind, util::Kind::too_large);
  EXPECT_EQ(big.Get(0).reason, "reply of more than 65536 bytes");
  EXPECT_EQ(seen->Times("big"), 2);
  const kelnmq::RequestCounters counted = client->request_counters();
  EXPECT_EQ(counted.resent, kHeld + 1);
  EXPECT_EQ(counted.tooLarge, 1u);
  EXPECT_EQ(counted.failed, 1u);
  EXPECT_EQ(counted.oversizeReplies, 2u);
}

}  // namespace
}  // namespace kelnmq_test
