// Callbacks run on the I/O thread (the server's setting), and requests and
// connections made from them. Destruction and chained requests in this mode
// are covered with the workers' in lifetime_test.cpp.

#include <future>
#include <set>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;

class IoThreadCallbacksTest : public ClientTest {
 protected:
  void SetUp() override { callbacksOnIoThread = true; }
};

std::vector<Frames> silent(const DaemonRequest&) { return {}; }

// A chain of requests made from callbacks, as an answer is composed: every
// callback on one thread, which is not the caller's.
TEST_F(IoThreadCallbacksTest, ChainedRequestsAllRunOnTheIoThread) {
  StartDaemon(echo);
  StartClient(10s);
  constexpr int kSteps = 50;
  std::promise<void> finished;
  std::set<std::thread::id> threads;
  std::vector<std::string> seen;
  std::function<void(int)> step = [&](int n) {
    Request(
        [&, n](bool success, Parts parts) {
          threads.insert(std::this_thread::get_id());
          seen.push_back(success ? parts.at(1) : "failed");
          if (n + 1 == kSteps) {
            finished.set_value();
          } else {
            step(n + 1);
          }
        },
        "step " + std::to_string(n));
  };
  step(0);
  ASSERT_EQ(finished.get_future().wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(seen.size(), std::size_t{kSteps});
  for (int n = 0; n < kSteps; ++n) EXPECT_EQ(seen[n], "step " + std::to_string(n));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(IoThreadCallbacksTest, TimeOutAndNoConnectionFailOnce) {
  StartDaemon(silent);
  StartClient(200ms);
  Outcomes outcomes(2);
  Request(outcomes.For(0));
  client->request(kelnmq::ConnectionID{}, "rpc.test", outcomes.For(1), "{}");
  ASSERT_TRUE(outcomes.WaitAll());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(outcomes.Get(i).calls, 1) << i;
    EXPECT_FALSE(outcomes.Get(i).success) << i;
  }
}

// The request leaves before the callback that made it returns: nothing waits
// for the I/O thread to come back to its inbox. The callback holds the I/O
// thread until the daemon has the second request (or gives up).
TEST_F(IoThreadCallbacksTest, RequestFromACallbackIsSentBeforeTheCallbackReturns) {
  StartDaemon(echo);
  StartClient(10s);
  Outcomes second(1);
  std::promise<bool> sentInside;
  Request([&](bool, Parts) {
    Request(second.For(0), "second");
    sentInside.set_value(eventually([this] { return daemon->Received() == 2; }, 5s));
  });
  std::future<bool> result = sentInside.get_future();
  ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(result.get());
  ASSERT_TRUE(second.WaitAll());
  EXPECT_EQ(second.Get(0).parts, (Parts{"200", "second"}));
}

// Even a request that fails at once has its callback run after the callback
// that made it, never inside it.
TEST_F(IoThreadCallbacksTest, FailureOfARequestFromACallbackRunsAfterTheCallback) {
  StartDaemon(echo);
  StartClient(10s);
  std::atomic<bool> inside{false}, ranInside{false};
  Outcomes failed(1);
  Request([&, record = failed.For(0)](bool, Parts) {
    inside = true;
    client->request(kelnmq::ConnectionID{}, "rpc.test",
                    [&, record](bool success, Parts parts) {
                      if (inside) ranInside = true;
                      record(success, std::move(parts));
                    },
                    "{}");
    inside = false;
  });
  ASSERT_TRUE(failed.WaitAll());
  EXPECT_FALSE(ranInside);
  EXPECT_EQ(failed.Get(0).calls, 1);
  EXPECT_FALSE(failed.Get(0).success);
}

// connect_remote waits for the I/O thread to open the connection: called on
// that thread it must open it there, not wait for itself.
TEST_F(IoThreadCallbacksTest, ConnectFromACallbackOpensAndServes) {
  StartDaemon(echo);
  StartClient(10s);
  std::string otherEndpoint = unique_endpoint();
  FakeDaemon other(otherEndpoint, echo);
  Outcomes viaOther(1);
  Request([&](bool, Parts) {
    kelnmq::ConnectionID second =
        client->connect_remote(otherEndpoint, nullptr, nullptr, kelnmq::AuthLevel::none, 10s);
    client->request(second, "rpc.test", viaOther.For(0), "to the other");
  });
  ASSERT_TRUE(viaOther.WaitAll());
  EXPECT_EQ(viaOther.Get(0).parts, (Parts{"200", "to the other"}));
  EXPECT_EQ(other.Received(), 1);
}

}  // namespace
}  // namespace kelnmq_test
