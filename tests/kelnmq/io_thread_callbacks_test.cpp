// Callbacks run on the I/O thread (the server's setting). Destruction and
// chained requests in this mode are covered with the workers' in
// lifetime_test.cpp.

#include <future>
#include <set>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;

class IoThreadCallbacksTest : public ClientTest {
 protected:
  void SetUp() override { inlineCallbacks = true; }
};

std::vector<Frames> silent(const DaemonRequest&) { return {}; }

// A chain of requests made from callbacks, as an answer is composed: every
// callback on one thread, which is not the caller's.
TEST_F(IoThreadCallbacksTest, ChainedRequestsAllRunOnTheIoThread) {
  StartDaemon(echo);
  StartClient(10s);
  constexpr int steps = 50;
  std::promise<void> finished;
  std::set<std::thread::id> threads;
  std::vector<std::string> seen;
  std::function<void(int)> step = [&](int n) {
    Request(
        [&, n](bool success, Parts parts) {
          threads.insert(std::this_thread::get_id());
          seen.push_back(success ? parts.at(1) : "failed");
          if (n + 1 == steps) {
            finished.set_value();
          } else {
            step(n + 1);
          }
        },
        "step " + std::to_string(n));
  };
  step(0);
  ASSERT_EQ(finished.get_future().wait_for(PATIENCE), std::future_status::ready);
  ASSERT_EQ(seen.size(), std::size_t{steps});
  for (int n = 0; n < steps; ++n) EXPECT_EQ(seen[n], "step " + std::to_string(n));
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

}  // namespace
}  // namespace kelnmq_test
