// The daemon link on a libuv loop against a fake daemon: handlers run later
// on the loop, the options it takes, its counters and log lines, and an
// orderly close that lets the loop end.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/vmq.h"
#include "support/fake_daemon.h"
#include "uvw/uvw.h"

namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Clock = std::chrono::steady_clock;
using Parts = std::vector<std::string>;

constexpr std::chrono::milliseconds kPatience = 20s;

// Takes the request and sends no frames back, so the request stays waiting until it times out or
// the link goes.
std::vector<Frames> silent(const DaemonRequest&) { return {}; }

struct Answer {
  int calls = 0;
  bool success = false;
  Parts parts;
  std::optional<util::Kind> kind;
  std::string reason;
};

// Small values, so that the bounds and waits show within a test.
VMQOptions test_options() { return VMQOptions{10s, 64 * 1024, 16, 2s, nullptr, nullptr}; }

class VmqTest : public testing::Test {
 protected:
  void SetUp() override { loop = uvw::Loop::create(); }
  void TearDown() override {
    // The link goes before the daemon, and the loop runs last because handles on it finish closing
    // only in a turn of the loop.
    vmq.reset();
    daemon.reset();
    loop->run();  // the closes complete
  }

  void Start(VMQOptions options = test_options()) { vmq = std::make_unique<VMQ>(*loop, endpoint, false, options); }
  ReplyHandler Into(Answer& answer) {
    return [&answer](Reply reply) {
      ++answer.calls;
      answer.success = reply.Ok();
      if (reply.Ok()) {
        answer.parts = std::move(reply).Value();
      } else {
        answer.kind = reply.ErrorKind();
        answer.reason = reply.Error();
      }
    };
  }
  // Runs the loop, a timer keeping it going, until `done` holds or time is up.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    Clock::time_point end = Clock::now() + limit;
    auto ticker = loop->resource<uvw::TimerHandle>();
    ticker->on<uvw::TimerEvent>([&](auto&, uvw::TimerHandle& timer) {
      if (done() || Clock::now() > end) timer.close();
    });
    ticker->start(0ms, 2ms);
    loop->run();
    return done();
  }

  std::string endpoint = unique_endpoint();
  std::shared_ptr<uvw::Loop> loop;
  std::unique_ptr<FakeDaemon> daemon;
  std::unique_ptr<VMQ> vmq;
};

TEST_F(VmqTest, HandlerRunsLaterOnTheLoopWithTheReply) {
  daemon = std::make_unique<FakeDaemon>(endpoint, echo);
  Start();
  Answer answer;
  vmq->Ask("rpc.test", "body", Into(answer));
  EXPECT_EQ(answer.calls, 0);
  ASSERT_TRUE(RunUntil([&] { return answer.calls > 0; }));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.parts, (Parts{"200", "body"}));
  util::LinkCounters counters = vmq->Counters();
  EXPECT_EQ(counters.sent, 1u);
  EXPECT_EQ(counters.failed, 0u);
  EXPECT_TRUE(counters.connected);
}

TEST_F(VmqTest, LinkAloneDoesNotKeepTheLoopRunning) {
  daemon = std::make_unique<FakeDaemon>(endpoint, silent);
  Start();
  Answer answer;
  vmq->Ask("rpc.test", "{}", Into(answer));
  Clock::time_point before = Clock::now();
  loop->run();
  // The request is still unanswered, yet run() came back at once: neither the link's descriptors
  // nor its timer hold the loop open.
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_EQ(answer.calls, 0);
  vmq.reset();  // while `answer` is still there
  EXPECT_EQ(answer.calls, 1);
}

TEST_F(VmqTest, RequestTimeOutIsTheOptionsAndIsSummedUpInTheLog) {
  daemon = std::make_unique<FakeDaemon>(endpoint, silent);
  VMQOptions options = test_options();
  options.requestTimeout = 100ms;
  Start(options);
  Answer answer;
  testing::internal::CaptureStdout();
  Clock::time_point asked = Clock::now();
  vmq->Ask("rpc.test", "{}", Into(answer));
  bool ended = RunUntil([&] { return answer.calls > 0; });
  Clock::duration took = Clock::now() - asked;
  RunUntil([] { return false; }, 1500ms);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.kind, util::Kind::unavailable);
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(vmq->Counters().timedOut, 1u);
  EXPECT_EQ(vmq->Counters().failed, 1u);
  EXPECT_NE(out.find("warn kelnmq/connection.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("timed out in the last second: 1 requests to " + endpoint), std::string::npos) << out;
}

// The options' transport bound: a reply over it ends the session, and its
// request, sent once more and ending the next session too, fails alone as
// too large. The request beside it, whose reply the first session took
// with it, is sent again and answered; sessions going and coming are told.
TEST_F(VmqTest, ReplyOverTheTransportBoundFailsAloneAndTheLinkComesBack) {
  auto seen = std::make_shared<std::map<std::string, int>>();
  auto lock = std::make_shared<std::mutex>();
  daemon = std::make_unique<FakeDaemon>(endpoint, [seen, lock](const DaemonRequest& r) {
    const std::string& body = r.parts.at(0);
    int times;
    {
      std::lock_guard<std::mutex> hold(*lock);
      times = ++(*seen)[body];
    }
    if (body == "big") return std::vector<Frames>{reply_to(r, {"200", std::string(100000, 'x')})};
    // The first time it is held back: the big reply ends the session first.
    if (body == "beside" && times == 1) return std::vector<Frames>{};
    return echo(r);
  });
  std::vector<bool> sessions;
  VMQOptions options = test_options();
  options.maxMessageBytes = 1000 + 64;
  options.onSession = [&sessions](bool up) { sessions.push_back(up); };
  std::string log;
  options.logLine = [&log](std::string_view line) { log.append(line).append("\n"); };
  Start(options);
  Answer within, beside, big, after;
  vmq->Ask("rpc.test", std::string(1000, 'y'), Into(within));
  ASSERT_TRUE(RunUntil([&] { return within.calls > 0; }));
  EXPECT_TRUE(within.success);
  vmq->Ask("rpc.test", "beside", Into(beside));
  ASSERT_TRUE(RunUntil([&] { return daemon->Received() == 2; }));
  vmq->Ask("rpc.test", "big", Into(big));
  ASSERT_TRUE(RunUntil([&] { return big.calls > 0 && beside.calls > 0; }));
  EXPECT_FALSE(big.success);
  EXPECT_EQ(big.kind, util::Kind::too_large);
  EXPECT_EQ(big.reason, "reply of more than 1064 bytes");
  EXPECT_TRUE(beside.success);
  EXPECT_EQ(beside.parts, (Parts{"200", "beside"}));
  ASSERT_TRUE(RunUntil([&] { return vmq->Counters().connected; }));
  vmq->Ask("rpc.test", "after", Into(after));
  ASSERT_TRUE(RunUntil([&] { return after.calls > 0; }));
  EXPECT_TRUE(after.success);
  util::LinkCounters counters = vmq->Counters();
  EXPECT_EQ(counters.oversizeReplies, 2u);
  EXPECT_EQ(counters.reconnections, 2u);
  EXPECT_EQ(counters.sent, 4u);
  EXPECT_EQ(counters.resent, 2u);  // beside and big, once each
  EXPECT_EQ(counters.tooLarge, 1u);
  EXPECT_EQ(counters.failed, 1u);
  {
    std::lock_guard<std::mutex> hold(*lock);  // the daemon's thread counts
    EXPECT_EQ((*seen)["big"], 2);
    EXPECT_EQ((*seen)["beside"], 2);
  }
  EXPECT_EQ(sessions, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_NE(log.find("ended without reconnecting"), std::string::npos) << log;
  EXPECT_NE(log.find("reconnected to " + endpoint), std::string::npos) << log;
}

// A daemon that stops and starts again costs no request: those on the wire
// are sent again, those asked meanwhile wait for it.
TEST_F(VmqTest, RestartedDaemonLosesNoRequest) {
  daemon = std::make_unique<FakeDaemon>(endpoint, silent);
  Start();
  Answer onWire, meanwhile;
  vmq->Ask("rpc.test", "on the wire", Into(onWire));
  ASSERT_TRUE(RunUntil([&] { return daemon->Received() == 1; }));
  daemon.reset();
  ASSERT_TRUE(RunUntil([&] { return !vmq->Counters().connected; }));
  vmq->Ask("rpc.test", "meanwhile", Into(meanwhile));
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(onWire.calls + meanwhile.calls, 0);
  daemon = std::make_unique<FakeDaemon>(endpoint, echo);
  ASSERT_TRUE(RunUntil([&] { return onWire.calls > 0 && meanwhile.calls > 0; }));
  EXPECT_EQ(onWire.parts, (Parts{"200", "on the wire"}));
  EXPECT_EQ(meanwhile.parts, (Parts{"200", "meanwhile"}));
  EXPECT_EQ(vmq->Counters().resent, 1u);
  EXPECT_EQ(vmq->Counters().failed, 0u);
}

// Away for good: what waits fails once the options' wait is over, and what
// is asked afterwards fails at once.
TEST_F(VmqTest, DaemonAwayForGoodFailsRequestsAfterTheWait) {
  daemon = std::make_unique<FakeDaemon>(endpoint, silent);
  VMQOptions options = test_options();
  options.awayWait = 500ms;
  Start(options);
  Answer onWire, later;
  vmq->Ask("rpc.test", "{}", Into(onWire));
  ASSERT_TRUE(RunUntil([&] { return daemon->Received() == 1; }));
  const Clock::time_point gone = Clock::now();
  daemon.reset();
  ASSERT_TRUE(RunUntil([&] { return onWire.calls > 0; }));
  EXPECT_GE(Clock::now() - gone, 450ms);
  EXPECT_EQ(onWire.kind, util::Kind::unavailable);
  const Clock::time_point asked = Clock::now();
  vmq->Ask("rpc.test", "{}", Into(later));
  ASSERT_TRUE(RunUntil([&] { return later.calls > 0; }));
  EXPECT_LT(Clock::now() - asked, 400ms);
  EXPECT_EQ(later.kind, util::Kind::unavailable);
  EXPECT_EQ(vmq->Counters().notConnected, 2u);
}

TEST_F(VmqTest, CloseFailsWhatWaitsAndLaterAsksFailOnALaterTurn) {
  daemon = std::make_unique<FakeDaemon>(endpoint, silent);
  Start();
  Answer waiting[3], late;
  for (Answer& answer : waiting) vmq->Ask("rpc.test", "{}", Into(answer));
  ASSERT_TRUE(RunUntil([&] { return daemon->Received() == 3; }));
  vmq->Close();
  for (Answer& answer : waiting) {
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.success);
  }
  EXPECT_FALSE(vmq->Counters().connected);
  vmq->Close();  // again: nothing
  vmq->Ask("rpc.test", "{}", Into(late));
  EXPECT_EQ(late.calls, 0);
  loop->run();  // ends: the closed link holds nothing open
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.kind, util::Kind::unavailable);
}

// The first handler closes the link; the other request then fails once the
// first handler's turn is over.
TEST_F(VmqTest, CloseFromAHandlerTakesEffectAfterItsTurn) {
  daemon = std::make_unique<FakeDaemon>(
      endpoint, [](const DaemonRequest& r) { return r.parts.at(0) == "answer" ? echo(r) : std::vector<Frames>{}; });
  Start();
  Answer other;
  bool closedInside = false;
  vmq->Ask("rpc.test", "wait", Into(other));
  vmq->Ask("rpc.test", "answer", [&](Reply) {
    vmq->Close();
    closedInside = other.calls == 0;
  });
  ASSERT_TRUE(RunUntil([&] { return other.calls > 0; }));
  EXPECT_TRUE(closedInside);
  EXPECT_FALSE(other.success);
  loop->run();
}

TEST_F(VmqTest, DestructionFailsWhatWaits) {
  daemon = std::make_unique<FakeDaemon>(endpoint, silent);
  Start();
  Answer answer;
  vmq->Ask("rpc.test", "{}", Into(answer));
  ASSERT_TRUE(RunUntil([&] { return daemon->Received() == 1; }));
  // Unlike the tests that call Close, this one relies on the destructor alone to run the handler,
  // once and with a failure.
  vmq.reset();
  EXPECT_EQ(answer.calls, 1);
  EXPECT_FALSE(answer.success);
}

TEST(VmqEndpointTest, RejectedEndpointRaisesAndLeavesNoHandle) {
  auto loop = uvw::Loop::create();
  EXPECT_THROW(VMQ(*loop, "not-an-endpoint", false, test_options()), std::invalid_argument);
  loop->run();
}

}  // namespace
