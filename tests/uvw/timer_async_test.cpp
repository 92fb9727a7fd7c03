// TimerHandle expiries and AsyncHandle wake-ups from other threads.
#include <atomic>
#include <thread>

#include "support.h"

namespace uvw_test {
namespace {

using uvw::AsyncHandle;
using uvw::TimerHandle;

using TimerTest = LoopTest;

TEST_F(TimerTest, OneShotFiresOnceAndRepeatingUntilClosed) {
  int once = 0, repeated = 0;
  auto single = loop->resource<TimerHandle>();
  single->on<uvw::TimerEvent>([&](auto&, auto&) { ++once; });
  single->on<uvw::TimerEvent>([](auto&, TimerHandle& h) { EXPECT_FALSE(h.active()); });
  ASSERT_EQ(single->start(1ms, 0ms), 0);
  auto repeating = loop->resource<TimerHandle>();
  repeating->on<uvw::TimerEvent>([&](auto&, TimerHandle& h) {
    if (++repeated == 3) h.close();
  });
  ASSERT_EQ(repeating->start(0ms, 1ms), 0);
  Run();
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 3);
  single->close();
  Run();
}

TEST_F(TimerTest, StoppedTimerNeverFires) {
  int stoppedFired = 0;
  auto stopped = loop->resource<TimerHandle>();
  stopped->on<uvw::TimerEvent>([&](auto&, auto&) { ++stoppedFired; });
  ASSERT_EQ(stopped->start(1ms, 1ms), 0);
  ASSERT_EQ(stopped->stop(), 0);
  EXPECT_FALSE(stopped->active());
  auto closer = loop->resource<TimerHandle>();
  closer->on<uvw::TimerEvent>([&](auto&, TimerHandle& h) {
    h.close();
    stopped->close();
  });
  ASSERT_EQ(closer->start(30ms, 0ms), 0);
  Run();
  EXPECT_EQ(stoppedFired, 0);
}

// again() restarts with the repeat as the timeout, so an hour-long first
// timeout is replaced by the short repeat. The bound is deliberately loose.
TEST_F(TimerTest, AgainRestartsWithTheRepeat) {
  auto timer = loop->resource<TimerHandle>();
  std::vector<int> errors;
  timer->on<uvw::ErrorEvent>([&](uvw::ErrorEvent& e, auto&) { errors.push_back(e.code()); });
  EXPECT_EQ(timer->again(), UV_EINVAL);
  EXPECT_EQ(errors, std::vector<int>{UV_EINVAL});

  int fired = 0;
  timer->on<uvw::TimerEvent>([&](auto&, TimerHandle& h) {
    ++fired;
    h.close();
  });
  ASSERT_EQ(timer->start(std::chrono::hours(1), 5ms), 0);
  const auto start = loop->now();
  ASSERT_EQ(timer->again(), 0);
  Run();
  EXPECT_EQ(fired, 1);
  EXPECT_LT(loop->now() - start, 15'000u);
  EXPECT_EQ(errors.size(), 1u);
}

using AsyncTest = LoopTest;

// Sends made while the loop is not looking arrive as one event.
TEST_F(AsyncTest, SendsBeforeTheLoopRunsCoalesce) {
  auto async = loop->resource<AsyncHandle>();
  int events = 0;
  async->on<uvw::AsyncEvent>([&](auto&, AsyncHandle& h) {
    ++events;
    h.close();
  });
  std::thread sender([async] {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(async->send(), 0);
  });
  sender.join();
  Run();
  EXPECT_EQ(events, 1);
}

// A loop blocked with nothing but the async handle wakes for another
// thread's sends; a burst of sends yields at least one and at most as many
// events, and the send made after the burst is never lost.
TEST_F(AsyncTest, SendFromAnotherThreadWakesTheLoop) {
  constexpr int kBurst = 10'000;
  auto async = loop->resource<AsyncHandle>();
  std::atomic<bool> done{false};
  int events = 0;
  async->on<uvw::AsyncEvent>([&](auto&, AsyncHandle& h) {
    ++events;
    if (done.load()) h.close();
  });
  std::thread sender([async, &done] {
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < kBurst; ++i) async->send();
    done.store(true);
    async->send();
  });
  Run();
  sender.join();
  EXPECT_GE(events, 1);
  EXPECT_LE(events, kBurst + 1);
}

}  // namespace
}  // namespace uvw_test
