// The request counters: what each way a request can end adds.

#include <zmq.hpp>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

std::vector<Frames> silent(const DaemonRequest&) { return {}; }
std::vector<Frames> refusing(const DaemonRequest& r) { return {refuse(r, {"no such endpoint"})}; }

// What one request adds to each counter.
struct Adds {
  std::uint64_t sent, failed, timedOut, refused, notConnected;
};

struct CounterCase {
  const char* name;
  DaemonHandler daemon;  // empty: no daemon ever comes
  bool toNoConnection;
  Adds each;
};
// Test names say which case; the value itself is not printed.
void PrintTo(const CounterCase& c, std::ostream* out) { *out << c.name; }

const CounterCase kCounterCases[] = {
    {"Reply", echo, false, {1, 0, 0, 0, 0}},
    {"Refusal", refusing, false, {1, 1, 0, 1, 0}},
    {"SilentDaemon", silent, false, {1, 1, 1, 0, 0}},
    {"NoConnection", echo, true, {0, 1, 0, 0, 1}},
    {"NoDaemonWithinTheConnectTimeOut", nullptr, false, {0, 1, 1, 0, 0}},
};

class RequestCountersTest : public ClientTest, public testing::WithParamInterface<CounterCase> {};

TEST_P(RequestCountersTest, EachEndingAddsWhatItIs) {
  const CounterCase& c = GetParam();
  if (c.daemon) StartDaemon(c.daemon);
  StartClient(200ms, c.daemon != nullptr, 200ms);
  EXPECT_EQ(client->request_counters().sent, 0u);
  constexpr std::size_t kRequests = 3;
  Outcomes outcomes(driver, kRequests);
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
  EXPECT_EQ(counted.refused, kRequests * c.each.refused);
  EXPECT_EQ(counted.notConnected, kRequests * c.each.notConnected);
  EXPECT_EQ(counted.reconnections, 0u);
  EXPECT_EQ(counted.oversizeReplies, 0u);
}

INSTANTIATE_TEST_SUITE_P(Endings, RequestCountersTest, testing::ValuesIn(kCounterCases),
                         [](const testing::TestParamInfo<CounterCase>& info) { return info.param.name; });

TEST_F(ClientTest, RequestsFailedByALostConnectionCountAsNotConnected) {
  StartDaemon(silent);
  StartClient(60s);
  Outcomes outcomes(driver, 4);
  for (std::size_t i = 0; i < 4; ++i) Request(outcomes.For(i));
  ASSERT_TRUE(Eventually([this] { return daemon->Received() == 4; }));
  daemon.reset();
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_EQ(client->request_counters().notConnected, 4u);
  EXPECT_EQ(client->request_counters().failed, 4u);
}

// A daemon that takes the connection and never reads a request: ZeroMQ's
// queues towards it fill, and the sends past them are refused.
TEST_F(ClientTest, RequestsRefusedByAFullSendQueueCountAsFailedNotSent) {
  zmq::context_t context;
  zmq::socket_t deaf(context, zmq::socket_type::router);
  deaf.set(zmq::sockopt::rcvhwm, 10);
  deaf.bind(endpoint);
  sendQueueLimit = 10;
  StartClient(60s);
  // Far more than the two queues and the socket buffers between them hold.
  constexpr std::size_t kRequests = 20000;
  Outcomes outcomes(driver, kRequests);
  for (std::size_t i = 0; i < kRequests; ++i) Request(outcomes.For(i));
  EXPECT_EQ(client->request_counters().sent, 0u);  // queued for the next turn
  const int queuedAt = driver.Turns();
  ASSERT_TRUE(driver.RunUntil([&] { return driver.Turns() > queuedAt; }));
  kelnmq::RequestCounters counted = client->request_counters();
  EXPECT_GT(counted.sent, 0u);
  EXPECT_LT(counted.sent, kRequests);
  // The refused ones fail on a turn, never inside request().
  ASSERT_TRUE(Eventually([&] { return client->request_counters().failed == kRequests - counted.sent; }));
  std::size_t failedNow = 0;
  for (std::size_t i = 0; i < kRequests; ++i) failedNow += outcomes.Get(i).calls == 1 && !outcomes.Get(i).success;
  EXPECT_EQ(failedNow, kRequests - counted.sent);
  EXPECT_EQ(client->request_counters().sent, counted.sent);
  client.reset();  // fails the sent ones, uncounted
}

}  // namespace
}  // namespace kelnmq_test
