// Connecting: endpoints ZeroMQ rejects, requests before the first connection,
// a daemon that never comes, one that goes away and comes back, clients
// with more than one connection, and signals landing in the middle of it all.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cctype>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;

// "At once": far below the request time-out that these tests set.
constexpr std::chrono::milliseconds kLongTimeout = 60s;
// With requests given 60 s, a failure seen within 10 s cannot have come from the request time-out,
// and a slow machine still has room.
constexpr std::chrono::milliseconds kAtOnce = 10s;

class BadEndpointTest : public testing::TestWithParam<const char*> {};

TEST_P(BadEndpointTest, ConnectRemoteThrowsNamingIt) {
  for (bool started : {false, true}) {
    kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::trace, kLongWait);
    if (started) client.start();
    try {
      client.connect_remote(GetParam(), nullptr, 1s);
      ADD_FAILURE() << "no exception for \"" << GetParam() << "\"";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("\"") + GetParam() + "\""), std::string::npos)
          << error.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NotEndpoints, BadEndpointTest,
                         testing::Values("", "not-an-endpoint", "vornd.sock", "foo://bar", "tcp://", "tcp://127.0.0.1",
                                         "tcp://127.0.0.1:notaport"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The endpoint itself, in the letters a test name may hold.
                           std::string name = *info.param ? info.param : "empty";
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(ConnectionIDTest, IsAPlainValue) {
  kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::fatal, kLongWait);
  kelnmq::ConnectionID none;
  kelnmq::ConnectionID first = client.connect_remote("tcp://127.0.0.1:1", nullptr, 1s);
  kelnmq::ConnectionID second = client.connect_remote(unique_endpoint(), nullptr, 1s);
  kelnmq::ConnectionID copy = first;
  EXPECT_EQ(none, kelnmq::ConnectionID());
  EXPECT_EQ(copy, first);
  EXPECT_NE(first, second);
  EXPECT_NE(first, none);
}

// On the next turn, never inside the request call.
TEST_F(ClientTest, RequestToNoConnectionFailsAtOnce) {
  StartDaemon(echo);
  StartClient(kLongTimeout);
  Outcomes outcomes(driver, 1);
  Clock::time_point sent = Clock::now();
  client->request(kelnmq::ConnectionID(), "rpc.test", outcomes.For(0), "{}");
  EXPECT_EQ(outcomes.Get(0).calls, 0);
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_FALSE(outcomes.Get(0).success);
  EXPECT_LT(outcomes.Get(0).at - sent, kAtOnce);
}

TEST_F(ClientTest, RequestsBeforeTheFirstConnectionWaitForIt) {
  StartClient(kLongTimeout, false, kLongTimeout);
  Outcomes outcomes(driver, 3);
  for (std::size_t i = 0; i < 3; ++i) Request(outcomes.For(i), std::to_string(i));
  driver.RunFor(300ms);
  EXPECT_FALSE(outcomes.Get(0).calls);
  StartDaemon(echo);
  ASSERT_TRUE(outcomes.WaitAll());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(outcomes.Get(i).success);
    EXPECT_EQ(outcomes.Get(i).parts, (Parts{"200", std::to_string(i)}));
  }
  EXPECT_TRUE(Eventually([this] { return connects == 1; }));
  EXPECT_TRUE(LogSoon(kelnmq::LogLevel::info, "connected to " + endpoint));
  EXPECT_FALSE(logs.Has(kelnmq::LogLevel::warn, "could not connect to"));
}

// A signal that lands while ZeroMQ looks at its own queues inside a send or
// a receive fails that call with EINTR (a stop or statistics signal to the
// server, say). Nothing may fail for it: each request goes out and each
// reply is read.
TEST_F(ClientTest, SignalsDuringSendsAndReadsFailNoRequest) {
  StartDaemon(echo);
  StartClient(kLongTimeout);
  struct sigaction quiet {
  }, before{};
  quiet.sa_handler = [](int) {};  // no SA_RESTART: calls in progress fail with EINTR
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &quiet, &before), 0);
  std::atomic<bool> stop{false};
  const pthread_t driving = pthread_self();
  std::thread signaller([&] {
    while (!stop) {
      pthread_kill(driving, SIGUSR2);
      std::this_thread::sleep_for(5us);
    }
  });
  constexpr std::size_t kRequests = 5000, kPerTurn = 1;
  Outcomes outcomes(driver, kRequests);
  for (std::size_t i = 0; i < kRequests; i += kPerTurn) {
    for (std::size_t j = i; j < i + kPerTurn; ++j) Request(outcomes.For(j), std::to_string(j));
    ASSERT_TRUE(outcomes.Wait(i + kPerTurn - 1));
  }
  ASSERT_TRUE(outcomes.WaitAll());
  stop = true;
  signaller.join();
  sigaction(SIGUSR2, &before, nullptr);
  std::size_t failed = 0;
  for (std::size_t i = 0; i < kRequests; ++i)
    if (outcomes.Get(i).parts != Parts{"200", std::to_string(i)}) ++failed;
  EXPECT_EQ(failed, 0u);
}

TEST_F(ClientTest, NoDaemonFailsWaitingRequestsAtTheConnectTimeOutThenAtOnce) {
  StartClient(kLongTimeout, false, 300ms);
  Outcomes outcomes(driver, 2);
  Clock::time_point sent = Clock::now();
  Request(outcomes.For(0));
  ASSERT_TRUE(outcomes.Wait(0));
  EXPECT_FALSE(outcomes.Get(0).success);
  EXPECT_GE(outcomes.Get(0).at - sent, 250ms);
  EXPECT_LT(outcomes.Get(0).at - sent, kAtOnce);
  EXPECT_TRUE(logs.Has(kelnmq::LogLevel::warn, "could not connect to " + endpoint + " within 300 ms"));

  sent = Clock::now();
  Request(outcomes.For(1));
  ASSERT_TRUE(outcomes.Wait(1));
  EXPECT_FALSE(outcomes.Get(1).success);
  EXPECT_LT(outcomes.Get(1).at - sent, kAtOnce);
  EXPECT_EQ(connects, 0);
}

TEST_F(ClientTest, LateFirstConnectionAfterTheConnectTimeOutServesRequests) {
  StartClient(kLongTimeout, false, 100ms);
  ASSERT_TRUE(LogSoon(kelnmq::LogLevel::warn, "could not connect to " + endpoint));
  StartDaemon(echo);
  ASSERT_TRUE(LogSoon(kelnmq::LogLevel::warn, "reconnected to " + endpoint));
  Outcomes outcomes(driver, 1);
  Request(outcomes.For(0), "after");
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_TRUE(outcomes.Get(0).success);
  EXPECT_EQ(connects, 1);  // the session, late, is told all the same
}

// With no reconnect wait (the client's default) the requests on the wire
// fail when the daemon goes, and so do those made while it is away.
TEST_F(ClientTest, DaemonGoingAwayFailsWaitingRequestsAndARestartedOneServes) {
  StartDaemon([](const DaemonRequest&) { return std::vector<Frames>{}; });
  StartClient(kLongTimeout);
  Outcomes waiting(driver, 5);
  for (std::size_t i = 0; i < 5; ++i) Request(waiting.For(i));
  ASSERT_TRUE(Eventually([this] { return daemon->Received() == 5; }));
  EXPECT_TRUE(client->connected(conn));

  Clock::time_point gone = Clock::now();
  daemon.reset();
  ASSERT_TRUE(waiting.WaitAll());
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(waiting.Get(i).success);
    EXPECT_LT(waiting.Get(i).at - gone, kAtOnce);
  }
  EXPECT_TRUE(LogSoon(kelnmq::LogLevel::warn, "lost the connection to " + endpoint));

  Outcomes meanwhile(driver, 1);
  Clock::time_point sent = Clock::now();
  Request(meanwhile.For(0));
  ASSERT_TRUE(meanwhile.WaitAll());
  EXPECT_FALSE(meanwhile.Get(0).success);
  EXPECT_LT(meanwhile.Get(0).at - sent, kAtOnce);
  EXPECT_FALSE(client->connected(conn));

  // The way back is told at the default level, and counted.
  StartDaemon(echo);
  ASSERT_TRUE(LogSoon(kelnmq::LogLevel::warn, "reconnected to " + endpoint));
  EXPECT_TRUE(client->connected(conn));
  EXPECT_EQ(client->request_counters().reconnections, 1u);
  // ZeroMQ reconnected by itself: not taken for a session it gave up.
  EXPECT_EQ(client->request_counters().oversizeReplies, 0u);
  EXPECT_EQ(driver.Watches(), 2);
  Outcomes after(driver, 1);
  Request(after.For(0), "after");
  ASSERT_TRUE(after.WaitAll());
  EXPECT_EQ(after.Get(0).parts, (Parts{"200", "after"}));
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(sessionsEnded, 1);
}

TEST(TwoConnectionsTest, EachRequestGoesToItsOwnDaemon) {
  std::string first = unique_endpoint(), second = unique_endpoint();
  FakeDaemon daemonA(first, [](const DaemonRequest& r) { return std::vector<Frames>{reply_to(r, {"A"})}; });
  FakeDaemon daemonB(second, [](const DaemonRequest& r) { return std::vector<Frames>{reply_to(r, {"B"})}; });
  PollDriver driver;
  Outcomes outcomes(driver, 4);
  {
    int connected = 0;
    kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::fatal, kLongWait);
    client.set_loop_driver(driver.Driver());
    driver.Drive(&client);
    client.start();
    auto count = [&connected](kelnmq::ConnectionID, bool up) { connected += up; };
    kelnmq::ConnectionID a = client.connect_remote(first, count, 10s);
    kelnmq::ConnectionID b = client.connect_remote(second, count, 10s);
    EXPECT_EQ(driver.Watched().size(), 4u);
    ASSERT_TRUE(driver.RunUntil([&connected] { return connected == 2; }));
    for (std::size_t i = 0; i < 4; ++i) client.request(i % 2 ? b : a, "rpc.test", outcomes.For(i), "{}");
    ASSERT_TRUE(outcomes.WaitAll());
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(outcomes.Get(i).parts, Parts{i % 2 ? "B" : "A"});
  EXPECT_TRUE(driver.Watched().empty());
  EXPECT_FALSE(driver.Mismatched());
}

// The keyed constructor and the connect form that reports the first
// connection only: one call of one of its callbacks, never both, never twice.
TEST(FirstConnectionTest, MadeOrNotMadeIsToldOnce) {
  std::string endpoint = unique_endpoint();
  FakeDaemon daemon(endpoint, [](const DaemonRequest& r) { return std::vector<Frames>{reply_to(r, {"ok"})}; });
  PollDriver driver;
  int made = 0, failed = 0, madeNowhere = 0, failedNowhere = 0;
  {
    kelnmq::KelnMQ client("", "", false, nullptr, nullptr, kelnmq::LogLevel::fatal);
    client.set_loop_driver(driver.Driver());
    driver.Drive(&client);
    client.start();
    client.connect_remote(
        endpoint, [&made](kelnmq::ConnectionID) { ++made; },
        [&failed](kelnmq::ConnectionID, std::string_view) { ++failed; }, kelnmq::AuthLevel::none, 10s);
    client.connect_remote(
        "tcp://127.0.0.1:1", [&madeNowhere](kelnmq::ConnectionID) { ++madeNowhere; },
        [&failedNowhere](kelnmq::ConnectionID, std::string_view) { ++failedNowhere; }, kelnmq::AuthLevel::none, 200ms);
    ASSERT_TRUE(driver.RunUntil([&] { return made + failed == 1 && madeNowhere + failedNowhere == 1; }));
    driver.RunFor(300ms);
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(madeNowhere, 0);
  EXPECT_EQ(failedNowhere, 1);
}

}  // namespace
}  // namespace kelnmq_test
