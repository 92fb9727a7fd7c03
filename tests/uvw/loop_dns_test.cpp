// The shared default loop and blocking address resolution.
#include <netinet/in.h>

#include "support.h"

namespace uvw_test {
namespace {

using uvw::GetAddrInfoReq;
using uvw::Loop;
using uvw::TimerHandle;

// Returns 1 on a working loop. Closing the timer in its handler leaves nothing active, so run()
// returns, and the captured reference to fired is not used after this function ends.
int fire_one_timer(const std::shared_ptr<Loop>& loop) {
  int fired = 0;
  auto timer = loop->resource<TimerHandle>();
  timer->on<uvw::TimerEvent>([&](auto&, TimerHandle& h) {
    ++fired;
    h.close();
  });
  // A repeat of 0 makes the timer fire once only.
  timer->start(std::chrono::milliseconds(1), std::chrono::milliseconds(0));
  loop->run();
  return fired;
}

// One Loop for everyone while it is held; once released, the default loop is
// closed and a later caller gets it back working.
TEST(DefaultLoop, IsSharedAndReopensAfterRelease) {
  {
    // Both references end with this block, so the call after it has to reopen the loop.
    auto a = Loop::getDefault();
    auto b = Loop::getDefault();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->raw(), uv_default_loop());
    EXPECT_EQ(fire_one_timer(a), 1);
  }
  auto again = Loop::getDefault();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fire_one_timer(again), 1);
}

TEST(DefaultLoop, NowAdvancesWithUpdate) {
  auto loop = Loop::getDefault();
  const auto first = loop->now();
  loop->update();
  // Loop time is cached in whole milliseconds, so an update within the same millisecond may leave
  // it unchanged.
  EXPECT_GE(loop->now(), first);
}

TEST(AddrInfo, BlockingLookup) {
  auto loop = Loop::create();
  auto req = loop->resource<GetAddrInfoReq>();
  ASSERT_NE(req, nullptr);
  std::vector<int> errors;
  req->on<uvw::ErrorEvent>([&](uvw::ErrorEvent& e, auto&) { errors.push_back(e.code()); });

  // getaddrinfo expects the unused hint fields to be zero, hence the braces.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  auto [ok, list] = req->addrInfoSync("127.0.0.1", "4343", &hints);
  ASSERT_TRUE(ok);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->ai_family, AF_INET);
  const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  // Port and address are stored in network byte order, so one side of each comparison is
  // converted.
  EXPECT_EQ(ntohs(in->sin_port), 4343);
  EXPECT_EQ(in->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(errors.empty());

  // The host is numeric, so only the service name can fail. The failure must be reported both in
  // the result and as one ErrorEvent with a negative libuv code.
  auto [bad, none] = req->addrInfoSync("127.0.0.1", "no-such-vorn-service");
  EXPECT_FALSE(bad);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_LT(errors[0], 0);
}

TEST(Address, NumericAddressesRoundTrip) {
  struct Case {
    const char* ip;
    unsigned port;
    bool ok;
  };
  // "localhost" is refused because it would need a lookup, and 70000 because a port ends at 65535.
  const Case cases[] = {
      {"127.0.0.1", 4343, true}, {"::1", 43, true}, {"localhost", 43, false}, {"127.0.0.1", 70000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    sockaddr_storage addr;
    EXPECT_EQ(uvw::make_address(c.ip, c.port, addr), c.ok);
    // addr starts uninitialised, so the refused cases also require make_address to leave it in a
    // state that reads as port 0 and an empty address.
    EXPECT_EQ(uvw::port_of(addr), c.ok ? c.port : 0u);
    EXPECT_EQ(uvw::ip_of(addr), c.ok ? c.ip : "");
  }
}

}  // namespace
}  // namespace uvw_test
