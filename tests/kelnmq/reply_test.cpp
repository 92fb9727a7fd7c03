// How requests end when the daemon answers, refuses, stays silent, answers
// late, out of order or with junk, and with many requests in flight at once.

#include <memory>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

using Parts = std::vector<std::string>;

// One daemon answer and the outcome the caller must see for it: answer builds the frames to send,
// while success and parts are what the callback should receive.
struct AnswerCase {
  const char* name;
  std::function<Frames(const DaemonRequest&)> answer;
  bool success;
  Parts parts;
};
// Test names say which case; the value itself is not printed.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswerTest : public ClientTest, public testing::WithParamInterface<AnswerCase> {};

// Sends one request per case and checks the callback's arguments, that it ran once, and that it
// ran on the thread of the test itself.
TEST_P(AnswerTest, EndsTheRequestOnceOnTheCallersThread) {
  StartDaemon([](const DaemonRequest& request) { return std::vector<Frames>{GetParam().answer(request)}; });
  StartClient(10s);
  Outcomes outcomes(driver, 1);
  Request(outcomes.For(0), "{\"x\":1}");
  ASSERT_TRUE(outcomes.WaitAll());
  // The client goes before the checks, so that a further callback made while it shuts down would
  // still show up in calls.
  client.reset();

  const Outcome& outcome = outcomes.Get(0);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.success, GetParam().success);
  EXPECT_EQ(outcome.parts, GetParam().parts);
  EXPECT_EQ(outcome.thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    testing::Values(
        AnswerCase{"ReplyWithParts",
                   [](const DaemonRequest& r) {
                     return reply_to(r, {"200", r.method + " " + r.parts.at(0)});
                   },
                   true, Parts{"200", "rpc.test {\"x\":1}"}},
        AnswerCase{"ReplyWithoutParts", [](const DaemonRequest& r) { return reply_to(r, {}); }, true, Parts{}},
        AnswerCase{"ReplyWithEmptyPart", [](const DaemonRequest& r) { return reply_to(r, {""}); }, true, Parts{""}},
        AnswerCase{"ErrorWithReason", [](const DaemonRequest& r) { return refuse(r, {"no such endpoint"}); }, false,
                   Parts{}},
        AnswerCase{"ErrorWithoutReason", [](const DaemonRequest& r) { return refuse(r, {}); }, false, Parts{}}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// A reply may have 64 frames in all (its kind, its tag and 62 parts): that
// one is handed over whole; one frame more and it fails alone, as too large,
// while the request beside it is answered.
TEST_F(ClientTest, AReplyOfSixtyFourFramesIsTakenAndOneOfSixtyFiveIsNot) {
  StartDaemon([](const DaemonRequest& r) {
    const std::string body = r.parts.empty() ? std::string() : r.parts.front();
    const std::size_t parts = body == "65" ? 63 : body == "64" ? 62 : 1;
    return std::vector<Frames>{reply_to(r, Parts(parts, "p"))};
  });
  reconnectWait = 5s;  // as the server waits for the session made again
  StartClient(10s);
  Outcomes outcomes(driver, 3);
  Request(outcomes.For(0), "64");
  Request(outcomes.For(1), "65");
  Request(outcomes.For(2), "1");
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_EQ(outcomes.Get(0).parts.size(), 62u);
  EXPECT_FALSE(outcomes.Get(1).success);
  EXPECT_EQ(outcomes.Get(1).kind, util::Kind::too_large);
  EXPECT_EQ(outcomes.Get(2).parts, Parts{"p"}) << outcomes.Get(2).reason;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes.Get(i).calls, 1) << i;
}

// The callback gets only success or failure with no parts, so the debug line is where the daemon's
// reason can be found.
TEST_F(ClientTest, RefusalReasonIsLoggedNotHandedOver) {
  StartDaemon([](const DaemonRequest& r) { return std::vector<Frames>{refuse(r, {"no such endpoint"})}; });
  StartClient(10s);
  Outcomes outcomes(driver, 1);
  Request(outcomes.For(0));
  ASSERT_TRUE(outcomes.WaitAll());
  EXPECT_TRUE(outcomes.Get(0).parts.empty());
  EXPECT_TRUE(LogSoon(kelnmq::LogLevel::debug, "no such endpoint"));
}

// With a handler that returns no messages, only the client's own timer can end the request.
TEST_F(ClientTest, SilentDaemonFailsTheRequestAtTheTimeOut) {
  StartDaemon([](const DaemonRequest&) { return std::vector<Frames>{}; });
  StartClient(200ms);
  Outcomes outcomes(driver, 1);
  Clock::time_point sent = Clock::now();
  Request(outcomes.For(0));
  ASSERT_TRUE(outcomes.WaitAll());
  const Outcome& outcome = outcomes.Get(0);
  EXPECT_FALSE(outcome.success);
  EXPECT_TRUE(outcome.parts.empty());
  // The start is taken before the request is made, so the full 200 ms should lie in between; the
  // bound leaves 10 ms of slack. It catches a request that is failed too early.
  EXPECT_GE(outcome.at - sent, 190ms);
}

// The first request is held back until after its time-out; its reply then
// comes just before the second request's own.
TEST_F(ClientTest, LateReplyIsDroppedAndTheNextRequestIsServed) {
  // The handler's captures are const, so what it remembers between calls sits behind a shared
  // pointer. An empty optional means that no request has come yet.
  auto first = std::make_shared<std::optional<DaemonRequest>>();
  StartDaemon([first](const DaemonRequest& r) {
    if (!*first) {
      *first = r;
      return std::vector<Frames>{};
    }
    // Both replies leave together, the late one first. A client that paired replies with requests
    // by arrival would hand "late" to the second request.
    return std::vector<Frames>{reply_to(**first, {"200", "late"}), reply_to(r, {"200", "second"})};
  });
  StartClient(200ms);
  Outcomes outcomes(driver, 2);
  Request(outcomes.For(0));
  // The second request must not go out before the first has failed, since its arrival is what
  // releases the held reply.
  ASSERT_TRUE(outcomes.Wait(0));
  EXPECT_FALSE(outcomes.Get(0).success);

  Request(outcomes.For(1));
  ASSERT_TRUE(outcomes.Wait(1));
  client.reset();
  EXPECT_EQ(outcomes.Get(0).calls, 1);
  EXPECT_EQ(outcomes.Get(1).calls, 1);
  EXPECT_TRUE(outcomes.Get(1).success);
  EXPECT_EQ(outcomes.Get(1).parts, (Parts{"200", "second"}));
  EXPECT_TRUE(logs.Has(kelnmq::LogLevel::debug, "for no waiting request"));
}

// Each request gets its echo, then another reply and a refusal under the same tag. Only the first
// answer may count. The second request shows that what is left over from "one" does not end "two".
TEST_F(ClientTest, SecondAnswerToOneRequestIsDropped) {
  StartDaemon([](const DaemonRequest& r) {
    return std::vector<Frames>{reply_to(r, {r.parts.at(0)}), reply_to(r, {"again"}), refuse(r, {})};
  });
  StartClient(10s);
  Outcomes outcomes(driver, 2);
  Request(outcomes.For(0), "one");
  ASSERT_TRUE(outcomes.Wait(0));
  Request(outcomes.For(1), "two");
  ASSERT_TRUE(outcomes.Wait(1));
  client.reset();
  EXPECT_EQ(outcomes.Get(0).calls, 1);
  EXPECT_EQ(outcomes.Get(0).parts, Parts{"one"});
  EXPECT_EQ(outcomes.Get(1).calls, 1);
  EXPECT_EQ(outcomes.Get(1).parts, Parts{"two"});
}

// A message the client must ignore. The first frame is the identity that routes it, so the client
// sees only the frames after it.
struct StrayCase {
  const char* name;
  std::function<Frames(const DaemonRequest&)> stray;
};
// Test names say which case; the value itself is not printed.
void PrintTo(const StrayCase& c, std::ostream* out) { *out << c.name; }

class StrayTest : public ClientTest, public testing::WithParamInterface<StrayCase> {};

// The junk comes before the real reply and again after it; then a second
// request shows that nothing was disturbed.
TEST_P(StrayTest, IsDroppedWithoutDisturbingRequests) {
  StartDaemon([](const DaemonRequest& r) {
    // Built from the live request, so a case can carry the tag that is really waiting.
    Frames stray = GetParam().stray(r);
    return std::vector<Frames>{stray, reply_to(r, {"200", r.parts.at(0)}), stray};
  });
  StartClient(10s);
  Outcomes outcomes(driver, 2);
  Request(outcomes.For(0), "one");
  ASSERT_TRUE(outcomes.Wait(0));
  Request(outcomes.For(1), "two");
  ASSERT_TRUE(outcomes.Wait(1));
  client.reset();

  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(outcomes.Get(i).calls, 1);
    EXPECT_TRUE(outcomes.Get(i).success);
    EXPECT_EQ(outcomes.Get(i).parts, (Parts{"200", i == 0 ? "one" : "two"}));
  }
  EXPECT_TRUE(logs.Has(kelnmq::LogLevel::debug, "dropped"));
}

INSTANTIATE_TEST_SUITE_P(Strays, StrayTest,
                         testing::Values(StrayCase{"OneFrame",
                                                   [](const DaemonRequest& r) {
                                                     return Frames{r.identity, "REPLY"};
                                                   }},
                                         StrayCase{"OneEmptyFrame",
                                                   [](const DaemonRequest& r) {
                                                     return Frames{r.identity, ""};
                                                   }},
                                         StrayCase{"UnknownKind",
                                                   [](const DaemonRequest& r) {
                                                     return Frames{r.identity, "ANSWER", r.tag, "x"};
                                                   }},
                                         StrayCase{"UnknownTag",
                                                   [](const DaemonRequest& r) {
                                                     return Frames{r.identity, "REPLY", "zzzzzzzz", "x"};
                                                   }},
                                         StrayCase{"ShortTag",
                                                   [](const DaemonRequest& r) {
                                                     return Frames{r.identity, "REPLY", "z"};
                                                   }},
                                         StrayCase{"EmptyTag",
                                                   [](const DaemonRequest& r) {
                                                     return Frames{r.identity, "ERROR", ""};
                                                   }},
                                         StrayCase{"ErrorForUnknownTag",
                                                   [](const DaemonRequest& r) {
                                                     return Frames{r.identity, "ERROR", "zzzzzzzz"};
                                                   }}),
                         [](const testing::TestParamInfo<StrayCase>& info) { return info.param.name; });

// The daemon holds every request until the last has come, then answers them
// from the last to the first.
TEST_F(ClientTest, RepliesInAnyOrderReachTheirOwnRequests) {
  // All the requests must be in flight together: the daemon sends nothing until the twentieth has
  // come, so waiting for one reply before sending the next request would end in a time-out.
  constexpr std::size_t kCount = 20;
  auto held = std::make_shared<std::vector<DaemonRequest>>();
  StartDaemon([held](const DaemonRequest& r) {
    held->push_back(r);
    std::vector<Frames> answers;
    if (held->size() < kCount) return answers;
    // Request 19 is answered first and request 0 last, each under its own tag. Matching by order
    // of arrival would give request 0 the text "body 19".
    for (auto it = held->rbegin(); it != held->rend(); ++it) answers.push_back(reply_to(*it, {"200", it->parts.at(0)}));
    return answers;
  });
  StartClient(10s);
  Outcomes outcomes(driver, kCount);
  for (std::size_t i = 0; i < kCount; ++i) Request(outcomes.For(i), "body " + std::to_string(i));
  ASSERT_TRUE(outcomes.WaitAll());
  client.reset();
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(outcomes.Get(i).calls, 1);
    EXPECT_EQ(outcomes.Get(i).parts, (Parts{"200", "body " + std::to_string(i)}));
  }
}

// The distinct body of each request, echoed back, shows a reply that went to the wrong callback as
// well as one that was lost or delivered twice.
TEST_F(ClientTest, ManyRequestsInFlightEachEndOnceWithTheirOwnReply) {
  constexpr std::size_t kCount = 4000;
  StartDaemon(echo);
  // Both the request time-out and the wait below are 60 s, so that a slow machine does not turn
  // waiting requests into failures.
  StartClient(60s);
  Outcomes outcomes(driver, kCount);
  for (std::size_t i = 0; i < kCount; ++i) Request(outcomes.For(i), "request " + std::to_string(i));
  ASSERT_TRUE(outcomes.WaitAll(60s));
  client.reset();
  for (std::size_t i = 0; i < outcomes.Size(); ++i) {
    const Outcome& outcome = outcomes.Get(i);
    // ASSERT stops at the first bad request, where EXPECT could print thousands of failures; the
    // index tells which one it was.
    ASSERT_EQ(outcome.calls, 1) << "request " << i;
    ASSERT_TRUE(outcome.success) << "request " << i;
    ASSERT_EQ(outcome.parts, (Parts{"200", "request " + std::to_string(i)}));
  }
}

}  // namespace
}  // namespace kelnmq_test
