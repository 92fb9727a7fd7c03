// SignalHandle: deliveries arrive as events on the loop thread, stop() and
// close() end them, and handles watching one signal each see it.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support.h"

namespace uvw_test {
namespace {

using uvw::SignalHandle;

using SignalTest = LoopTest;

// A signal sent from another thread is handled on the loop's own thread,
// with its number, once per delivery the loop sees.
TEST_F(SignalTest, DeliveryFromAnotherThreadRunsOnTheLoopThread) {
  auto handle = loop->resource<SignalHandle>();
  ASSERT_NE(handle, nullptr);
  std::vector<int> seen;
  std::thread::id handledOn;
  handle->on<uvw::SignalEvent>([&](uvw::SignalEvent& e, SignalHandle& h) {
    seen.push_back(e.signum);
    handledOn = std::this_thread::get_id();
    h.close();
  });
  ASSERT_EQ(handle->start(SIGUSR1), 0);
  EXPECT_EQ(handle->signal(), SIGUSR1);
  std::thread sender([] {
    // Sent to the process, but never taken by this thread, and only once the
    // loop waits: under ThreadSanitizer a signal caught by a thread that then
    // ends, or by one that is not waiting in the loop, may be held back.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGUSR1);
  });
  Run();
  sender.join();
  EXPECT_EQ(seen, std::vector<int>{SIGUSR1});
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

// Two handles on one signal both see it; one stopped sees nothing more, and
// the other keeps the signal caught (so the raise cannot end the process).
TEST_F(SignalTest, StoppedHandleSeesNothingWhileAnotherStillWatches) {
  auto stopped = loop->resource<SignalHandle>();
  auto watching = loop->resource<SignalHandle>();
  int stoppedEvents = 0, watchingEvents = 0;
  stopped->on<uvw::SignalEvent>([&](auto&, auto&) { ++stoppedEvents; });
  watching->on<uvw::SignalEvent>([&](auto&, SignalHandle& h) {
    if (++watchingEvents == 1) {
      EXPECT_EQ(stopped->stop(), 0);
      EXPECT_FALSE(stopped->active());
      std::raise(SIGUSR2);
    } else {
      h.close();
      stopped->close();
    }
  });
  ASSERT_EQ(stopped->start(SIGUSR2), 0);
  ASSERT_EQ(watching->start(SIGUSR2), 0);
  std::raise(SIGUSR2);
  Run();
  EXPECT_EQ(stoppedEvents, 1);
  EXPECT_EQ(watchingEvents, 2);
}

// start() on a watching handle moves it to the new signal.
TEST_F(SignalTest, StartAgainSwitchesTheSignal) {
  auto handle = loop->resource<SignalHandle>();
  std::vector<int> seen;
  handle->on<uvw::SignalEvent>([&](uvw::SignalEvent& e, SignalHandle& h) {
    seen.push_back(e.signum);
    h.close();
  });
  ASSERT_EQ(handle->start(SIGUSR1), 0);
  ASSERT_EQ(handle->start(SIGUSR2), 0);
  EXPECT_EQ(handle->signal(), SIGUSR2);
  std::raise(SIGUSR2);
  Run();
  EXPECT_EQ(seen, std::vector<int>{SIGUSR2});
}

// An invalid signal number fails at once, as an ErrorEvent and a code.
TEST_F(SignalTest, InvalidSignalFails) {
  auto handle = loop->resource<SignalHandle>();
  std::vector<int> errors;
  handle->on<uvw::ErrorEvent>([&](uvw::ErrorEvent& e, auto&) { errors.push_back(e.code()); });
  EXPECT_EQ(handle->start(0), UV_EINVAL);
  EXPECT_EQ(errors, std::vector<int>{UV_EINVAL});
  EXPECT_FALSE(handle->active());
  handle->close();
  Run();
}

// An active signal handle keeps the loop running unless unreferenced, like
// every handle: a server can watch a signal without holding its loop open.
TEST_F(SignalTest, UnreferencedHandleDoesNotHoldTheLoop) {
  auto handle = loop->resource<SignalHandle>();
  ASSERT_EQ(handle->start(SIGUSR1), 0);
  handle->unref();
  EXPECT_EQ(loop->run(), 0);
  EXPECT_TRUE(handle->active());
  handle->close();
  Run();
}

}  // namespace
}  // namespace uvw_test
