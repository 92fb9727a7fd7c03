// The timer queue of replies, on explicit clock values.

#include <gtest/gtest.h>

#include "stub/options.h"
#include "stub/reply_queue.h"

namespace {

using Clock = stub::ReplyQueue::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The tag is the second frame, which is where pop_tags reads it back.
stub::OutgoingReply reply(const std::string& tag) { return {"client", {"REPLY", tag}}; }

std::vector<std::string> pop_tags(stub::ReplyQueue& queue, Clock::time_point now) {
  std::vector<std::string> tags;
  // The queue hands over replies one at a time, so the collected tags record the order of sending
  // as well as which replies were due.
  queue.PopDue(now, [&tags](stub::OutgoingReply&& r) { tags.push_back(r.frames[1]); });
  return tags;
}

TEST(ReplyQueue, SendsByDueTimeThenInPushOrder) {
  stub::ReplyQueue queue;
  // The clock's epoch serves as the start. Times are passed in by hand, so nothing sleeps and the
  // results do not depend on the machine's speed.
  const Clock::time_point t0{};
  queue.Push(t0 + milliseconds(50), reply("late"));
  queue.Push(t0 + milliseconds(10), reply("a"));
  queue.Push(t0 + milliseconds(10), reply("b"));
  queue.Push(t0 + milliseconds(10), reply("c"));
  queue.Push(t0, reply("now"));
  // "now" was pushed last but is due first. At 9 ms the three replies due at 10 ms must stay; at
  // exactly 10 ms they are due, and equal times leave in push order.
  EXPECT_EQ(pop_tags(queue, t0 + milliseconds(9)), std::vector<std::string>{"now"});
  EXPECT_EQ(pop_tags(queue, t0 + milliseconds(10)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(pop_tags(queue, t0 + milliseconds(60)), std::vector<std::string>{"late"});
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(ReplyQueue, WaitIsNeverShortOfTheEarliestDueTime) {
  stub::ReplyQueue queue;
  const Clock::time_point t0{};
  // An empty queue has no due time, and -1 is the timeout that a ZeroMQ poll takes as waiting
  // without limit.
  EXPECT_EQ(queue.WaitMs(t0), -1);
  queue.Push(t0 + microseconds(1200), reply("x"));
  queue.Push(t0 + milliseconds(40), reply("y"));
  // 1.2 ms left: waiting 1 ms would wake early and spin.
  EXPECT_EQ(queue.WaitMs(t0), 2);
  EXPECT_EQ(queue.WaitMs(t0 + microseconds(1200)), 0);
  // The first reply is 3.8 ms overdue here. The wait must stop at 0, since a negative result would
  // read as "nothing queued".
  EXPECT_EQ(queue.WaitMs(t0 + milliseconds(5)), 0);
}

TEST(Options, ReadsEveryOptionAndRefusesBadOnes) {
  // Values may be joined to their option, as in "-d200", or follow as a separate argument.
  const auto good = stub::parse_options(
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-d200", "-j", "30", "-s", "-D", "3", "-B", "5000", "-c", "-q"});
  ASSERT_TRUE(good.Ok()) << good.Error();
  const stub::Options& options = good.Value();
  EXPECT_EQ(options.endpoint, "ipc:///tmp/x.sock");
  EXPECT_EQ(options.recordsPath, "r.json");
  EXPECT_EQ(options.delayMs, 200);
  EXPECT_EQ(options.jitterMs, 30);
  EXPECT_TRUE(options.silent && options.quiet && options.cache);
  EXPECT_EQ(options.duplicateEvery, 3);
  EXPECT_EQ(options.oversizeBytes, 5000);
  // -h is accepted alone, although the first three rows of `bad` show that -e and -f are otherwise
  // both required.
  const auto help = stub::parse_options({"-h"});
  ASSERT_TRUE(help.Ok());
  EXPECT_TRUE(help.Value().help);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"-e", "ipc:///tmp/x.sock"},
      {"-f", "r.json"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-d", "-5"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-d", "12ms"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-D", "0"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-B", "1"},  // not even a JSON string
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "-x"},
      {"-e", "ipc:///tmp/x.sock", "-f", "r.json", "extra"},
      {"-e", "ipc:///tmp/x.sock", "-f"},
  };
  for (const auto& args : bad) {
    const auto parsed = stub::parse_options(args);
    ASSERT_FALSE(parsed.Ok()) << args.size();
    EXPECT_NE(parsed.Error(), "") << args.size();
  }
}

}  // namespace
