// The timer queue of replies, on explicit clock values.

#include <gtest/gtest.h>

#include "stub/options.h"
#include "stub/reply_queue.h"

namespace {

using Clock = stub::ReplyQueue::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

stub::OutgoingReply reply(const std::string& tag) { return {"client", {"REPLY", tag}}; }

std::vector<std::string> pop_tags(stub::ReplyQueue& queue, Clock::time_point now) {
  std::vector<std::string> tags;
  queue.PopDue(now, [&tags](stub::OutgoingReply&& r) { tags.push_back(r.frames[1]); });
  return tags;
}

TEST(ReplyQueue, SendsByDueTimeThenInPushOrder) {
  stub::ReplyQueue queue;
  const Clock::time_point t0{};
  queue.Push(t0 + milliseconds(50), reply("late"));
  queue.Push(t0 + milliseconds(10), reply("a"));
  queue.Push(t0 + milliseconds(10), reply("b"));
  queue.Push(t0 + milliseconds(10), reply("c"));
  queue.Push(t0, reply("now"));
  EXPECT_EQ(pop_tags(queue, t0 + milliseconds(9)), std::vector<std::string>{"now"});
  EXPECT_EQ(pop_tags(queue, t0 + milliseconds(10)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(pop_tags(queue, t0 + milliseconds(60)), std::vector<std::string>{"late"});
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(ReplyQueue, WaitIsNeverShortOfTheEarliestDueTime) {
  stub::ReplyQueue queue;
  const Clock::time_point t0{};
  EXPECT_EQ(queue.WaitMs(t0), -1);
  queue.Push(t0 + microseconds(1200), reply("x"));
  queue.Push(t0 + milliseconds(40), reply("y"));
  // 1.2 ms left: waiting 1 ms would wake early and spin.
  EXPECT_EQ(queue.WaitMs(t0), 2);
  EXPECT_EQ(queue.WaitMs(t0 + microseconds(1200)), 0);
  EXPECT_EQ(queue.WaitMs(t0 + milliseconds(5)), 0);
}

TEST(Options, ReadsEveryOptionAndRefusesBadOnes) {
  const auto good = stub::parse_options(
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-d200", "-j", "30", "-s", "-D", "3", "-q"});
  ASSERT_EQ(good.error, "");
  EXPECT_EQ(good.options.endpoint, "ipc:///tmp/x.sock");
  EXPECT_EQ(good.options.recordsPath, "r.json");
  EXPECT_EQ(good.options.delayMs, 200);
  EXPECT_EQ(good.options.jitterMs, 30);
  EXPECT_TRUE(good.options.silent && good.options.quiet);
  EXPECT_EQ(good.options.duplicateEvery, 3);
  EXPECT_TRUE(stub::parse_options({"-h"}).options.help);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"-e", "ipc:///tmp/x.sock"},
      {"-f", "r.json"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-d", "-5"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-d", "12ms"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-D", "0"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-x"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "extra"},
      {"-e", "ipc:///tmp/x.sock", "-f"},
  };
  for (const auto& args : bad) EXPECT_NE(stub::parse_options(args).error, "") << args.size();
}

}  // namespace
