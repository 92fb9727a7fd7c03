// The client driven from the caller's loop: what it asks the driver for,
// callbacks on the caller's thread and never inside a request call, replies
// that no descriptor signals again, replies over the bounds, and the health
// lines.

#include "client_harness.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;

std::vector<Frames> silent(const DaemonRequest&) { return {}; }

TEST_F(ClientTest, WatchesTwoDescriptorsPerConnectionAndUnwatchesThemAtTheEnd) {
  StartDaemon(echo);
  StartClient(10s);
  EXPECT_EQ(driver.Watched().size(), 2u);
  client.reset();
  EXPECT_TRUE(driver.Watched().empty());
  EXPECT_EQ(driver.Watches(), 2);
  EXPECT_EQ(driver.Unwatches(), 2);
}

// Requests that callbacks make go out together once the turn's callbacks
// have run, in that same turn: none is sent inside the callback, and none
// waits for another turn (the daemon has it while nothing drives the loop).
TEST_F(ClientTest, RequestsFromCallbacksGoOutAtTheEndOfTheirTurn) {
  StartDaemon(echo);
  StartClient(10s);
  Outcomes second(driver, 2);
  std::optional<int> receivedInside;
  Request([&](kelnmq::Reply) {
    Request(second.For(0), "second");
    Request(second.For(1), "third");
    std::this_thread::sleep_for(50ms);
    receivedInside = daemon->Received();
  });
  ASSERT_TRUE(driver.RunUntil([&] { return receivedInside.has_value(); }));
  EXPECT_EQ(*receivedInside, 1);
  const Clock::time_point end = Clock::now() + 5s;
  while (daemon->Received() < 3 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(daemon->Received(), 3);
  ASSERT_TRUE(second.WaitAll());
  EXPECT_EQ(second.Get(0).parts, (Parts{"200", "second"}));
  EXPECT_EQ(second.Get(1).parts, (Parts{"200", "third"}));
}

// Even a request that fails at once has its callback run after the callback
// that made it, on a later turn.
TEST_F(ClientTest, FailureOfARequestFromACallbackRunsAfterTheCallback) {
  StartDaemon(echo);
  StartClient(10s);
  bool inside = false, ranInside = false;
  Outcomes failed(driver, 1);
  Request([&, record = failed.For(0)](kelnmq::Reply) {
    inside = true;
    client->request(
        kelnmq::ConnectionID{}, "rpc.test",
        [&, record](kelnmq::Reply reply) {
          if (inside) ranInside = true;
          record(std::move(reply));
        },
        "{}");
    inside = false;
  });
  ASSERT_TRUE(failed.WaitAll());
  EXPECT_FALSE(ranInside);
  EXPECT_EQ(failed.Get(0).calls, 1);
  EXPECT_FALSE(failed.Get(0).success);
}

TEST_F(ClientTest, ConnectFromACallbackOpensAndServes) {
  StartDaemon(echo);
  StartClient(10s);
  std::string otherEndpoint = unique_endpoint();
  FakeDaemon other(otherEndpoint, echo);
  Outcomes viaOther(driver, 1);
  Request([&](kelnmq::Reply) {
    kelnmq::ConnectionID second = client->connect_remote(otherEndpoint, nullptr, 10s);
    client->request(second, "rpc.test", viaOther.For(0), "to the other");
  });
  ASSERT_TRUE(viaOther.WaitAll());
  EXPECT_EQ(viaOther.Get(0).parts, (Parts{"200", "to the other"}));
  EXPECT_EQ(other.Received(), 1);
  EXPECT_EQ(driver.Watched().size(), 4u);
}

// The replies all arrive while the caller is busy elsewhere. Fewer than one
// batch are all read in the first turn; more than one batch go on without a
// further signal from any descriptor.
class PiledUpRepliesTest : public ClientTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(PiledUpRepliesTest, AreAllRead) {
  const std::size_t count = GetParam();
  auto held = std::make_shared<std::vector<DaemonRequest>>();
  StartDaemon([held, count](const DaemonRequest& r) {
    held->push_back(r);
    std::vector<Frames> answers;
    if (held->size() < count) return answers;
    for (const DaemonRequest& each : *held) answers.push_back(reply_to(each, {"200", each.parts.at(0)}));
    return answers;
  });
  StartClient(60s);
  Outcomes outcomes(driver, count);
  for (std::size_t i = 0; i < count; ++i) Request(outcomes.For(i), std::to_string(i));
  // One turn sends them all.
  const int queuedAt = driver.Turns();
  ASSERT_TRUE(driver.RunUntil([&] { return driver.Turns() > queuedAt; }));
  Clock::time_point end = Clock::now() + kPatience;
  while (daemon->Received() < static_cast<int>(count) && Clock::now() < end) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);  // the replies cross meanwhile

  int before = driver.Turns();
  ASSERT_TRUE(driver.RunUntil([&] { return driver.Turns() > before; }));
  if (count <= 512) {
    EXPECT_TRUE(outcomes.AllCalled());
  }
  ASSERT_TRUE(outcomes.WaitAll());
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(outcomes.Get(i).parts, (Parts{"200", std::to_string(i)}));
}

INSTANTIATE_TEST_SUITE_P(Counts, PiledUpRepliesTest, testing::Values(300, 3000),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return "Replies" + std::to_string(info.param);
                         });

// A send takes in what ZeroMQ has to say, the arrival of the first reply
// included, so the descriptor does not signal it again: the client must see
// it all the same. The second request is never answered.
TEST_F(ClientTest, ReplyThatArrivedBeforeTheNextSendIsRead) {
  StartDaemon([](const DaemonRequest& r) {
    return r.parts.at(0) == "answer" ? std::vector<Frames>{reply_to(r, {"200", "first"})} : std::vector<Frames>{};
  });
  StartClient(60s);
  Outcomes outcomes(driver, 2);
  Request(outcomes.For(0), "answer");
  Clock::time_point end = Clock::now() + kPatience;
  while (daemon->Received() < 1 && Clock::now() < end) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);
  Request(outcomes.For(1), "silent");
  ASSERT_TRUE(outcomes.Wait(0, 5s));
  EXPECT_EQ(outcomes.Get(0).parts, (Parts{"200", "first"}));
}

// One warning a second at most, with the count.
TEST_F(ClientTest, TimeOutsAreSummedUpOnceASecond) {
  StartDaemon(silent);
  StartClient(100ms);
  Outcomes first(driver, 3);
  for (std::size_t i = 0; i < 3; ++i) Request(first.For(i));
  ASSERT_TRUE(first.WaitAll());
  EXPECT_EQ(logs.Count(kelnmq::LogLevel::warn, "timed out in the last second"), 0);
  ASSERT_TRUE(LogSoon(kelnmq::LogLevel::warn, "timed out in the last second: 3 requests to " + endpoint));

  Outcomes second(driver, 2);
  for (std::size_t i = 0; i < 2; ++i) Request(second.For(i));
  ASSERT_TRUE(LogSoon(kelnmq::LogLevel::warn, "timed out in the last second: 2 requests to " + endpoint));
  EXPECT_EQ(logs.Count(kelnmq::LogLevel::warn, "timed out in the last second"), 2);
}

struct OversizeCase {
  const char* name;
  std::function<Frames(const DaemonRequest&)> reply;
  // How often the big request goes out: twice when ZeroMQ gives the session
  // up at a frame over the bound (sending it again, alone, names it), once
  // when the client drops the reply as it reads it (its tag names it).
  int bigSends;
};
// Test names say which case; the value itself is not printed.
void PrintTo(const OversizeCase& c, std::ostream* out) { *out << c.name; }

// The daemon answers "big" with a reply over the client's bounds; "beside",
// on the wire with it, is answered only the second time it comes, anything
// else at once. The big reply never reaches a callback: its request fails
// alone as too large, "beside" is sent again and answered, and the client
// connects again by itself and serves.
class OversizeTest : public ClientTest, public testing::WithParamInterface<OversizeCase> {
 protected:
  void SetUp() override {
    maxMessageBytes = 64 * 1024;
    reconnectWait = 10s;
  }
};

TEST_P(OversizeTest, FailsItsRequestAloneAndTheOthersAreSentAgain) {
  auto seen = std::make_shared<SeenBodies>();
  StartDaemon([seen](const DaemonRequest& r) {
    const int times = seen->Count(r.parts.at(0));
    if (r.parts.at(0) == "big") return std::vector<Frames>{GetParam().reply(r)};
    if (r.parts.at(0) == "beside" && times == 1) return std::vector<Frames>{};
    return echo(r);
  });
  StartClient(60s);
  Outcomes outcomes(driver, 2);
  Request(outcomes.For(0), "beside");
  ASSERT_TRUE(Eventually([&] { return daemon->Received() == 1; }));
  Request(outcomes.For(1), "big");
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_EQ(outcomes.Get(0).parts, (Parts{"200", "beside"}));
  EXPECT_FALSE(outcomes.Get(1).success);
  EXPECT_EQ(outcomes.Get(1).kind, util::Kind::too_large);
  EXPECT_EQ(outcomes.Get(1).reason.rfind("reply of more than ", 0), 0u) << outcomes.Get(1).reason;
  EXPECT_TRUE(outcomes.Get(1).parts.empty());
  EXPECT_EQ(seen->Times("big"), GetParam().bigSends);
  EXPECT_EQ(seen->Times("beside"), 2);
  ASSERT_TRUE(LogSoon(kelnmq::LogLevel::warn, "reconnected to " + endpoint));
  const kelnmq::RequestCounters counted = client->request_counters();
  EXPECT_EQ(counted.oversizeReplies, static_cast<std::uint64_t>(GetParam().bigSends));
  EXPECT_EQ(counted.resent, static_cast<std::uint64_t>(GetParam().bigSends));  // beside, and big once more
  EXPECT_EQ(counted.tooLarge, 1u);
  EXPECT_EQ(counted.failed, 1u);

  Outcomes after(driver, 1);
  Request(after.For(0), "after");
  ASSERT_TRUE(after.WaitAll());
  EXPECT_EQ(after.Get(0).parts, (Parts{"200", "after"}));
  EXPECT_EQ(logs.Count(kelnmq::LogLevel::warn, "connecting again"), GetParam().bigSends);
}

Frames with_parts(const DaemonRequest& r, std::size_t count, std::size_t size) {
  Frames frames{r.identity, "REPLY", r.tag};
  for (std::size_t i = 0; i < count; ++i) frames.push_back(std::string(size, 'x'));
  return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, OversizeTest,
    testing::Values(OversizeCase{"OnePartOf50MB", [](const DaemonRequest& r) { return with_parts(r, 1, 50 << 20); }, 2},
                    OversizeCase{"PartsEachWithinTogetherOver",
                                 [](const DaemonRequest& r) { return with_parts(r, 3, 40 * 1024); }, 1},
                    OversizeCase{"AMillionEmptyFrames",
                                 [](const DaemonRequest& r) { return with_parts(r, 1000000, 0); }, 1}),
    [](const testing::TestParamInfo<OversizeCase>& info) { return info.param.name; });

TEST_F(ClientTest, ReplyJustWithinTheBoundIsHandedOver) {
  maxMessageBytes = 64 * 1024;
  StartDaemon([](const DaemonRequest& r) {
    // Kind, tag and the status part take the rest of the bound.
    return std::vector<Frames>{reply_to(r, {"200", std::string(64 * 1024 - 5 - 8 - 3, 'x')})};
  });
  StartClient(10s);
  Outcomes outcomes(driver, 1);
  Request(outcomes.For(0));
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_TRUE(outcomes.Get(0).success);
  EXPECT_EQ(client->request_counters().oversizeReplies, 0u);
}

}  // namespace
}  // namespace kelnmq_test
