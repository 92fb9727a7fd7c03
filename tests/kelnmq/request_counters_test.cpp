// The request counters: what each way a request can end adds.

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

}  // namespace
}  // namespace kelnmq_test
