// The request counters: what each way a request can end adds, in both
// callback modes, and reading them while requests run on other threads.

#include <tuple>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

std::vector<Frames> silent(const DaemonRequest&) { return {}; }
std::vector<Frames> refusing(const DaemonRequest& r) { return {refuse(r, {"no such endpoint"})}; }

struct CounterCase {
  const char* name;
  DaemonHandler daemon;  // empty: no daemon ever comes
  bool toNoConnection;
  kelnmq::RequestCounters each;  // what one request adds
};

const CounterCase kCounterCases[] = {
    {"Reply", echo, false, {1, 0, 0}},
    {"Refusal", refusing, false, {1, 1, 0}},
    {"SilentDaemon", silent, false, {1, 1, 1}},
    {"NoConnection", echo, true, {0, 1, 0}},
    {"NoDaemonWithinTheConnectTimeOut", nullptr, false, {0, 1, 1}},
};

class RequestCountersTest : public ClientTest, public testing::WithParamInterface<std::tuple<CounterCase, bool>> {
 protected:
  void SetUp() override { callbacksOnIoThread = std::get<1>(GetParam()); }
};

TEST_P(RequestCountersTest, EachEndingAddsWhatItIs) {
  const CounterCase& c = std::get<0>(GetParam());
  if (c.daemon) StartDaemon(c.daemon);
  StartClient(200ms, c.daemon != nullptr, 200ms);
  EXPECT_EQ(client->request_counters().sent, 0u);
  constexpr std::size_t kRequests = 3;
  Outcomes outcomes(kRequests);
  for (std::size_t i = 0; i < kRequests; ++i) {
    if (c.toNoConnection)
      client->request(kelnmq::ConnectionID{}, "rpc.test", outcomes.For(i), "{}");
    else
      Request(outcomes.For(i));
  }
  ASSERT_TRUE(outcomes.WaitAll());
  // Counted before the callbacks ran, so already there.
  kelnmq::RequestCounters counted = client->request_counters();
  EXPECT_EQ(counted.sent, kRequests * c.each.sent);
  EXPECT_EQ(counted.failed, kRequests * c.each.failed);
  EXPECT_EQ(counted.timedOut, kRequests * c.each.timedOut);
}

INSTANTIATE_TEST_SUITE_P(Endings, RequestCountersTest, testing::Combine(testing::ValuesIn(kCounterCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<CounterCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OnTheIoThread" : "OnWorkers");
                         });

// Under ThreadSanitizer this also shows that reading races with nothing.
TEST_F(ClientTest, CountersReadFromAnotherThreadOnlyGrow) {
  StartDaemon(echo);
  StartClient(60s);
  constexpr std::size_t kThreads = 4, kPerThread = 200;
  Outcomes outcomes(kThreads * kPerThread);
  std::atomic<bool> finished{false};
  bool grew = true;
  std::thread reader([&] {
    kelnmq::RequestCounters last;
    while (!finished) {
      kelnmq::RequestCounters now = client->request_counters();
      if (now.sent < last.sent || now.failed < last.failed) grew = false;
      last = now;
    }
  });
  std::vector<std::thread> senders;
  for (std::size_t t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (std::size_t i = t * kPerThread; i < (t + 1) * kPerThread; ++i) Request(outcomes.For(i));
    });
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(outcomes.WaitAll());
  finished = true;
  reader.join();
  EXPECT_TRUE(grew);
  EXPECT_EQ(client->request_counters().sent, kThreads * kPerThread);
  EXPECT_EQ(client->request_counters().failed, 0u);
}

}  // namespace
}  // namespace kelnmq_test
