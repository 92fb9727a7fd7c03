// Destruction with requests waiting anywhere, and callbacks that make
// requests (the server's continuations).

#include "client_harness.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;

std::vector<Frames> silent(const DaemonRequest&) { return {}; }

// Some requests wait on the daemon, others have failed and wait for their
// turn to be delivered when the client goes.
TEST_F(ClientTest, DestructionFailsEveryWaitingRequestOnceBeforeItReturns) {
  StartDaemon(silent);
  StartClient(60s);
  Outcomes outcomes(driver, 200);
  for (std::size_t i = 0; i < 100; ++i) Request(outcomes.For(i));
  ASSERT_TRUE(Eventually([this] { return daemon->Received() == 100; }));
  for (std::size_t i = 100; i < 200; ++i) client->request(kelnmq::ConnectionID{}, "rpc.test", outcomes.For(i), "{}");
  client.reset();
  for (std::size_t i = 0; i < outcomes.Size(); ++i) {
    const Outcome& outcome = outcomes.Get(i);
    ASSERT_EQ(outcome.calls, 1) << "request " << i;
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.parts.empty());
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
  }
}

TEST_F(ClientTest, RequestsMadeByCallbacksDuringDestructionFailToo) {
  StartDaemon(silent);
  StartClient(60s);
  constexpr std::size_t kCount = 10;
  Outcomes outer(driver, kCount), inner(driver, kCount);
  kelnmq::KelnMQ* raw = client.get();
  for (std::size_t i = 0; i < kCount; ++i) {
    Request([&, raw, i, record = outer.For(i)](kelnmq::Reply reply) {
      record(std::move(reply));
      raw->request(conn, "rpc.next", inner.For(i), "{}");
    });
  }
  ASSERT_TRUE(Eventually([this] { return daemon->Received() == kCount; }));
  client.reset();
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(outer.Get(i).calls, 1);
    EXPECT_EQ(inner.Get(i).calls, 1);
    EXPECT_FALSE(inner.Get(i).success);
  }
}

TEST(UnstartedClientTest, DestructionFailsQueuedRequests) {
  PollDriver driver;
  Outcomes outcomes(driver, 3);
  {
    kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::fatal, kLongWait);
    kelnmq::ConnectionID conn = client.connect_remote(unique_endpoint(), nullptr, 10s);
    for (std::size_t i = 0; i < 3; ++i) client.request(conn, "rpc.test", outcomes.For(i), "{}");
    client.process();  // before start: nothing to do
    EXPECT_EQ(outcomes.Get(0).calls, 0);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes.Get(i).calls, 1);
    EXPECT_FALSE(outcomes.Get(i).success);
  }
}

// Each reply's callback sends the next request, as the server composes an
// answer entry by entry.
TEST_F(ClientTest, CallbacksChainRequests) {
  StartDaemon(echo);
  StartClient(10s);
  constexpr int kSteps = 100;
  std::vector<std::string> seen;
  std::function<void(int)> step = [&](int n) {
    Request(
        [&, n](kelnmq::Reply reply) {
          seen.push_back(reply.Ok() ? reply.Value().at(1) : "failed");
          if (n + 1 < kSteps) step(n + 1);
        },
        "step " + std::to_string(n));
  };
  step(0);
  ASSERT_TRUE(Eventually([&] { return seen.size() == kSteps; }));
  for (int n = 0; n < kSteps; ++n) EXPECT_EQ(seen[n], "step " + std::to_string(n));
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
    PollDriver driver;
    int connected = 0;
    auto client = std::make_unique<kelnmq::KelnMQ>(nullptr, kelnmq::LogLevel::fatal, kLongWait);
    client->set_loop_driver(driver.Driver());
    driver.Drive(client.get());
    client->start();
    std::vector<std::unique_ptr<FakeDaemon>> daemons;
    for (int i = 0; i < kDaemons; ++i) {
      std::string endpoint = unique_endpoint();
      daemons.push_back(std::make_unique<FakeDaemon>(endpoint, echo));
      client->connect_remote(
          endpoint, [&connected](kelnmq::ConnectionID, bool up) { connected += up; }, 10s);
    }
    ASSERT_TRUE(driver.RunUntil([&] { return connected == kDaemons; }));
    std::vector<std::thread> stoppers;
    for (auto& daemon : daemons) stoppers.emplace_back([&daemon] { daemon->Stop(); });
    driver.RunFor(std::chrono::milliseconds(round % 10));
    client.reset();
    for (std::thread& stopper : stoppers) stopper.join();
    ASSERT_TRUE(driver.Watched().empty());
  }
}

}  // namespace
}  // namespace kelnmq_test
