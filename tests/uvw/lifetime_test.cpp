// Handle lifetime and publishing rules, shown on timers and TCP handles.
#include <malloc.h>

#include <iostream>

#include "support.h"

namespace uvw_test {
namespace {

using uvw::TCPHandle;
using uvw::TimerHandle;

using LifetimeTest = LoopTest;

// The handle outlives every outside reference, even one dropped from inside
// its own handler, and everything it held is released when its close ends:
// the handle, a handler that refers back to it, and its user data.
TEST_F(LifetimeTest, HandleKeepsItselfAliveUntilCloseCompletes) {
  struct Payload {
    int value = 7;
  };
  std::weak_ptr<TimerHandle> weakTimer;
  std::weak_ptr<Payload> weakPayload;
  int fired = 0, closed = 0, seen = 0;
  auto outside = loop->resource<TimerHandle>();
  weakTimer = outside;
  {
    auto payload = std::make_shared<Payload>();
    weakPayload = payload;
    outside->data(payload);
  }
  // A handler holding its own handle forms a cycle only the close can break.
  outside->on<uvw::TimerEvent>([&, self = outside](auto&, TimerHandle& h) {
    ++fired;
    outside.reset();
    EXPECT_EQ(h.shared_from_this().get(), &h);
    seen = h.data<Payload>()->value;
    h.close();
    EXPECT_TRUE(h.closing());
  });
  outside->on<uvw::CloseEvent>([&](auto&, auto&) { ++closed; });
  ASSERT_EQ(outside->start(1ms, 1ms), 0);
  Run();

  EXPECT_EQ(fired, 1);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(weakTimer.expired());
  EXPECT_TRUE(weakPayload.expired());
}

// close() and closeReset() may be called any number of times, also from the
// close's own handler: one CloseEvent per handle.
TEST_F(LifetimeTest, CloseIsIdempotent) {
  int timerCloses = 0, tcpCloses = 0;
  auto timer = loop->resource<TimerHandle>();
  auto tcp = loop->resource<TCPHandle>();
  timer->on<uvw::CloseEvent>([&](auto&, TimerHandle& h) {
    ++timerCloses;
    h.close();
  });
  tcp->on<uvw::CloseEvent>([&](auto&, TCPHandle& h) {
    ++tcpCloses;
    h.close();
    h.closeReset();
  });
  EXPECT_FALSE(timer->closing());
  timer->close();
  timer->close();
  EXPECT_TRUE(timer->closing());
  tcp->closeReset();
  tcp->close();
  tcp->closeReset();
  Run();
  timer->close();
  tcp->close();
  Run();
  EXPECT_EQ(timerCloses, 1);
  EXPECT_EQ(tcpCloses, 1);
}

// Handlers run in registration order. One registered while its event is
// being published waits for the next event; a close from the first handler
// still lets the later ones see the event in hand, and ends the repeats.
TEST_F(LifetimeTest, HandlersRunInOrderAndMayRegisterOrClose) {
  std::string calls;
  int events = 0;
  auto timer = loop->resource<TimerHandle>();
  timer->on<uvw::TimerEvent>([&](auto&, TimerHandle& h) {
    calls += 'a';
    if (++events == 1) {
      h.on<uvw::TimerEvent>([&](auto&, auto&) { calls += 'c'; });
    } else {
      h.close();
    }
  });
  timer->on<uvw::TimerEvent>([&](auto&, auto&) { calls += 'b'; });
  ASSERT_EQ(timer->start(1ms, 1ms), 0);
  timer.reset();
  Run();
  EXPECT_EQ(calls, "ababc");
  EXPECT_EQ(events, 2);
}

// Per-handle memory: the wrapper adds little to libuv's own struct, so ten
// thousand idle connections stay small. Prints the figures it measures.
TEST_F(LifetimeTest, IdleHandlesStaySmall) {
  constexpr int kCount = 10'000;
  const std::size_t overhead = sizeof(TCPHandle) - sizeof(uv_tcp_t);
  std::cout << "sizeof(uv_tcp_t) " << sizeof(uv_tcp_t) << ", sizeof(TCPHandle) " << sizeof(TCPHandle) << " (+"
            << overhead << ")\n";
  EXPECT_LE(overhead, 200u);

  const auto before = mallinfo2().uordblks;
  std::vector<std::shared_ptr<TCPHandle>> handles;
  handles.reserve(kCount);
  const auto reserved = mallinfo2().uordblks;
  for (int i = 0; i < kCount; ++i) {
    auto h = loop->resource<TCPHandle>();
    // What a server connection typically registers: a few small closures.
    int* counter = &i;
    h->on<uvw::DataEvent>([counter](auto&, auto&) { ++*counter; });
    h->on<uvw::EndEvent>([](auto&, TCPHandle& x) { x.close(); });
    h->on<uvw::ErrorEvent>([](auto&, TCPHandle& x) { x.close(); });
    h->on<uvw::WriteEvent>([counter](auto&, auto&) { ++*counter; });
    handles.push_back(std::move(h));
  }
  const auto after = mallinfo2().uordblks;
  if (after > reserved && reserved >= before) {
    std::cout << "heap per handle, uv_tcp_t and 4 handlers included: " << (after - reserved) / kCount << " bytes\n";
  }
  for (auto& h : handles) h->close();
  handles.clear();
  Run();
}

}  // namespace
}  // namespace uvw_test
