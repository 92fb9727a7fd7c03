// PollHandle: readiness of a descriptor someone else reads, here a pipe's.
#include <unistd.h>

#include "support.h"

namespace uvw_test {
namespace {

using uvw::PollHandle;

class PollTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    ASSERT_EQ(pipe(fds), 0);
  }
  void TearDown() override {
    LoopTest::TearDown();
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// The handler reads what made the descriptor readable, so that a level-
// triggered watch does not fire again; the second write comes from a timer.
TEST_F(PollTest, ReadableDescriptorPublishesEachTimeItIsReadable) {
  auto poll = loop->resource<PollHandle>(fds[0]);
  ASSERT_NE(poll, nullptr);
  int ready = 0, closed = 0;
  poll->on<uvw::PollEvent>([&](uvw::PollEvent& event, PollHandle& handle) {
    EXPECT_TRUE(event.events & UV_READABLE);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    if (++ready == 2) handle.close();
  });
  poll->on<uvw::CloseEvent>([&](auto&, auto&) { ++closed; });
  ASSERT_EQ(poll->start(UV_READABLE), 0);
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  auto later = loop->resource<uvw::TimerHandle>();
  later->on<uvw::TimerEvent>([&](auto&, uvw::TimerHandle& timer) {
    EXPECT_EQ(write(fds[1], "b", 1), 1);
    timer.close();
  });
  later->start(10ms, 0ms);
  Run();
  EXPECT_EQ(ready, 2);
  EXPECT_EQ(closed, 1);
}

TEST_F(PollTest, StoppedOrUnreferencedHandleDoesNotKeepTheLoop) {
  auto poll = loop->resource<PollHandle>(fds[0]);
  ASSERT_NE(poll, nullptr);
  int ready = 0;
  poll->on<uvw::PollEvent>([&](auto&, auto&) { ++ready; });
  ASSERT_EQ(poll->start(UV_READABLE), 0);
  poll->unref();
  Run();  // returns at once: nothing referenced is active
  poll->ref();
  ASSERT_EQ(poll->stop(), 0);
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  Run();
  EXPECT_EQ(ready, 0);
  poll->close();
  Run();
}

// A watch ends as its handle closes, so the same descriptor can be watched
// again at once (a socket made again may get the number of the one before).
TEST_F(PollTest, DescriptorCanBeWatchedAgainRightAfterAClose) {
  auto first = loop->resource<PollHandle>(fds[0]);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->start(UV_READABLE), 0);
  first->close();
  auto second = loop->resource<PollHandle>(fds[0]);
  ASSERT_NE(second, nullptr);
  int ready = 0;
  second->on<uvw::PollEvent>([&](auto&, PollHandle& handle) {
    ++ready;
    handle.close();
  });
  ASSERT_EQ(second->start(UV_READABLE), 0);
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  Run();
  EXPECT_EQ(ready, 1);
}

TEST_F(PollTest, ClosedDescriptorIsRefused) {
  int spare[2];
  ASSERT_EQ(pipe(spare), 0);
  close(spare[0]);
  close(spare[1]);
  EXPECT_EQ(loop->resource<PollHandle>(spare[0]), nullptr);
}

}  // namespace
}  // namespace uvw_test
