// The daemon link on a libuv loop against a fake daemon: handlers run later
// on the loop, the options it takes, its counters and log lines, and an
// orderly close that lets the loop end.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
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

std::vector<Frames> silent(const DaemonRequest&) { return {}; }

struct Answer {
  int calls = 0;
  bool success = false;
  Parts parts;
};

class VmqTest : public testing::Test {
 protected:
  void SetUp() override { loop = uvw::Loop::create(); }
  void TearDown() override {
    vmq.reset();
    daemon.reset();
    loop->run();  // the closes complete
  }

  void Start(VMQOptions options = {}) { vmq = std::make_unique<VMQ>(*loop, endpoint, false, options); }
  ReplyHandler Into(Answer& answer) {
    return [&answer](Reply reply) {
      ++answer.calls;
      answer.success = reply.Ok();
      if (reply.Ok()) answer.parts = std::move(reply).Value();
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
  DaemonCounters counters = vmq->Counters();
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
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_EQ(answer.calls, 0);
  vmq.reset();  // while `answer` is still there
  EXPECT_EQ(answer.calls, 1);
}

TEST_F(VmqTest, RequestTimeOutIsTheOptionsAndIsSummedUpInTheLog) {
  daemon = std::make_unique<FakeDaemon>(endpoint, silent);
  Start(VMQOptions{100ms, 0, nullptr});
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
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(vmq->Counters().timedOut, 1u);
  EXPECT_EQ(vmq->Counters().failed, 1u);
  EXPECT_NE(out.find("warn kelnmq/connection.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("timed out in the last second: 1 requests to " + endpoint), std::string::npos) << out;
}

// A body over the bound (its framing aside) ends the session; the link
// comes back by itself, says so at the default level, and serves.
TEST_F(VmqTest, ReplyOverTheBoundFailsAndTheLinkComesBack) {
  daemon = std::make_unique<FakeDaemon>(endpoint, [](const DaemonRequest& r) {
    if (r.parts.at(0) == "big") return std::vector<Frames>{reply_to(r, {"200", std::string(100000, 'x')})};
    return echo(r);
  });
  Start(VMQOptions{10s, 1000, nullptr});
  testing::internal::CaptureStdout();
  Answer within, big, after;
  vmq->Ask("rpc.test", std::string(1000, 'y'), Into(within));
  ASSERT_TRUE(RunUntil([&] { return within.calls > 0; }));
  EXPECT_TRUE(within.success);
  vmq->Ask("rpc.test", "big", Into(big));
  ASSERT_TRUE(RunUntil([&] { return big.calls > 0; }));
  EXPECT_FALSE(big.success);
  EXPECT_TRUE(big.parts.empty());
  ASSERT_TRUE(RunUntil([&] { return vmq->Counters().connected; }));
  vmq->Ask("rpc.test", "after", Into(after));
  ASSERT_TRUE(RunUntil([&] { return after.calls > 0; }));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(after.success);
  DaemonCounters counters = vmq->Counters();
  EXPECT_EQ(counters.oversizeReplies, 1u);
  EXPECT_EQ(counters.reconnections, 1u);
  EXPECT_EQ(counters.notConnected, 1u);
  EXPECT_NE(out.find("reconnected to " + endpoint), std::string::npos) << out;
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
  EXPECT_FALSE(late.success);
}

// The first handler closes the link; the other request then fails once the
// first handler's turn is over.
TEST_F(VmqTest, CloseFromAHandlerTakesEffectAfterItsTurn) {
  daemon = std::make_unique<FakeDaemon>(endpoint, [](const DaemonRequest& r) {
    return r.parts.at(0) == "answer" ? echo(r) : std::vector<Frames>{};
  });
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
  vmq.reset();
  EXPECT_EQ(answer.calls, 1);
  EXPECT_FALSE(answer.success);
}

TEST(VmqEndpointTest, RejectedEndpointRaisesAndLeavesNoHandle) {
  auto loop = uvw::Loop::create();
  EXPECT_THROW(VMQ(*loop, "not-an-endpoint", false), std::invalid_argument);
  loop->run();
}

}  // namespace
