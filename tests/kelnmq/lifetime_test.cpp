// Destruction with requests waiting anywhere, callbacks that make requests
// (the server's continuations), and callbacks that block.

#include <future>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;

std::vector<Frames> silent(const DaemonRequest&) { return {}; }

// The same promises whether callbacks run on the workers or on the I/O thread.
class CallbackModeTest : public ClientTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { callbacksOnIoThread = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackModeTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnTheIoThread" : "OnWorkers";
                         });

// Some requests wait on the daemon, others may still be on their way to the
// I/O thread when the client goes.
TEST_P(CallbackModeTest, DestructionFailsEveryWaitingRequestOnceBeforeItReturns) {
  StartDaemon(silent);
  StartClient(60s);
  Outcomes outcomes(200);
  for (std::size_t i = 0; i < 100; ++i) Request(outcomes.For(i));
  ASSERT_TRUE(eventually([this] { return daemon->Received() == 100; }));
  for (std::size_t i = 100; i < 200; ++i) Request(outcomes.For(i));
  client.reset();
  for (std::size_t i = 0; i < outcomes.Size(); ++i) {
    Outcome outcome = outcomes.Get(i);
    ASSERT_EQ(outcome.calls, 1) << "request " << i;
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.parts.empty());
  }
}

TEST_P(CallbackModeTest, RequestsMadeByCallbacksDuringDestructionFailToo) {
  StartDaemon(silent);
  StartClient(60s);
  constexpr std::size_t kCount = 10;
  Outcomes outer(kCount), inner(kCount);
  kelnmq::KelnMQ* raw = client.get();
  for (std::size_t i = 0; i < kCount; ++i) {
    Request([&, raw, i, record = outer.For(i)](bool success, Parts parts) {
      record(success, std::move(parts));
      raw->request(conn, "rpc.next", inner.For(i), "{}");
    });
  }
  ASSERT_TRUE(eventually([this] { return daemon->Received() == kCount; }));
  client.reset();
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(outer.Get(i).calls, 1);
    EXPECT_EQ(inner.Get(i).calls, 1);
    EXPECT_FALSE(inner.Get(i).success);
  }
}

TEST(UnstartedClientTest, DestructionFailsQueuedRequestsOnItsOwnThreads) {
  Outcomes outcomes(3);
  {
    kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::fatal);
    kelnmq::ConnectionID conn =
        client.connect_remote(unique_endpoint(), nullptr, nullptr, kelnmq::AuthLevel::none, 10s);
    for (std::size_t i = 0; i < 3; ++i) client.request(conn, "rpc.test", outcomes.For(i), "{}");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes.Get(i).calls, 1);
    EXPECT_FALSE(outcomes.Get(i).success);
    EXPECT_NE(outcomes.Get(i).thread, std::this_thread::get_id());
  }
}

// Each reply's callback sends the next request, as the server composes an
// answer entry by entry.
TEST_P(CallbackModeTest, CallbacksChainRequests) {
  StartDaemon(echo);
  StartClient(10s);
  constexpr int kSteps = 100;
  std::promise<std::vector<std::string>> finished;
  std::vector<std::string> seen;
  std::function<void(int)> step = [&](int n) {
    Request(
        [&, n](bool success, Parts parts) {
          seen.push_back(success ? parts.at(1) : "failed");
          if (n + 1 == kSteps)
            finished.set_value(seen);
          else
            step(n + 1);
        },
        "step " + std::to_string(n));
  };
  step(0);
  std::future<std::vector<std::string>> result = finished.get_future();
  ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
  std::vector<std::string> got = result.get();
  ASSERT_EQ(got.size(), std::size_t{kSteps});
  for (int n = 0; n < kSteps; ++n) EXPECT_EQ(got[n], "step " + std::to_string(n));
}

// The first callback sends a second request and blocks until the second's
// callback has run: that can only happen on the other worker.
TEST_F(ClientTest, BlockedCallbackLeavesOtherWorkersRunning) {
  StartDaemon(echo);
  client = std::make_unique<kelnmq::KelnMQ>(logs.Logger(), kelnmq::LogLevel::debug);
  client->set_worker_threads(2);
  client->set_request_timeout(10s);
  client->start();
  conn = client->connect_remote(
      endpoint, [this](kelnmq::ConnectionID) { ++connects; }, nullptr, kelnmq::AuthLevel::none, 10s);
  ASSERT_TRUE(eventually([this] { return connects.load() == 1; }));

  std::promise<void> secondRan;
  std::promise<bool> firstSawIt;
  Request([&](bool, Parts) {
    Request([&](bool, Parts) { secondRan.set_value(); });
    firstSawIt.set_value(secondRan.get_future().wait_for(kPatience) == std::future_status::ready);
  });
  std::future<bool> result = firstSawIt.get_future();
  ASSERT_EQ(result.wait_for(2 * kPatience), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

// ZeroMQ reports a lost connection on its own thread while the client may be
// closing that connection's sockets: whatever the order, nothing it made for
// the report may outlive the client (LeakSanitizer sees it at exit). The
// endpoints are long enough that the report's address frame is allocated.
// The daemons stop side by side, each within its poll interval, and each
// round starts the client's destruction a little later into that.
TEST(DestructionTest, DaemonsGoingAwayAsTheClientIsDestroyedLeaveNothingBehind) {
  constexpr int kRounds = 100;
  constexpr int kDaemons = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> connected{0};
    auto client = std::make_unique<kelnmq::KelnMQ>(nullptr, kelnmq::LogLevel::fatal);
    client->run_callbacks_on_io_thread(round % 2 == 0);
    client->start();
    std::vector<std::unique_ptr<FakeDaemon>> daemons;
    for (int i = 0; i < kDaemons; ++i) {
      std::string endpoint = unique_endpoint();
      daemons.push_back(std::make_unique<FakeDaemon>(endpoint, echo));
      client->connect_remote(
          endpoint, [&connected](kelnmq::ConnectionID) { ++connected; }, nullptr, kelnmq::AuthLevel::none, 10s);
    }
    ASSERT_TRUE(eventually([&] { return connected.load() == kDaemons; }));
    std::vector<std::thread> stoppers;
    for (auto& daemon : daemons) stoppers.emplace_back([&daemon] { daemon->Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 10));
    client.reset();
    for (std::thread& stopper : stoppers) stopper.join();
  }
}

}  // namespace
}  // namespace kelnmq_test
