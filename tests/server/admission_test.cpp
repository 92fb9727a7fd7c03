// Peer addresses, the admission caps, the line budget and the operator's
// summary: the bookkeeping behind the connection lifecycle, without sockets.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

#include "server/admission.h"
#include "server/byte_budget.h"
#include "server/peer_address.h"
#include "server/query_framer.h"
#include "server/shedding_summary.h"

namespace {

sockaddr_storage socket_address(const std::string& ip) {
  sockaddr_storage storage{};
  if (ip.find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(4343);
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &in.sin_addr), 1) << ip;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(4343);
    EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr), 1) << ip;
  }
  return storage;
}

PeerAddress peer(const std::string& ip) { return PeerAddress::From(socket_address(ip)).Value(); }

TEST(PeerAddress, FamiliesAndMappedAddresses) {
  const struct {
    const char* ip;
    const char* text;
    bool v4;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"203.0.113.7", "203.0.113.7", true},
      {"::1", "::/64", false},
      {"2001:db8::1", "2001:db8::/64", false},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64", false},
      {"::ffff:203.0.113.7", "203.0.113.7", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    const PeerAddress address = peer(c.ip);
    EXPECT_EQ(address.Text(), c.text) << c.ip;
    EXPECT_EQ(address.IsV4(), c.v4) << c.ip;
  }
  // A mapped address is the IPv4 client itself; the port plays no part.
  EXPECT_EQ(peer("::ffff:203.0.113.7"), peer("203.0.113.7"));
  EXPECT_NE(peer("::1"), peer("127.0.0.1"));
  // An IPv6 host counts by its /64: any address of the network is the same
  // key, the next network another.
  EXPECT_EQ(peer("2001:db8:1:2::1"), peer("2001:db8:1:2:ffff:ffff:ffff:ffff"));
  EXPECT_NE(peer("2001:db8:1:2::1"), peer("2001:db8:1:3::1"));
  // IPv4-compatible (not mapped) addresses stay IPv6.
  EXPECT_NE(peer("::203.0.113.7"), peer("203.0.113.7"));

  sockaddr_storage unix_like{};
  unix_like.ss_family = AF_UNIX;
  EXPECT_FALSE(PeerAddress::From(unix_like).Ok());
}

TEST(Admission, CapsInAllAndPerAddress) {
  using Verdict = Admission::Verdict;
  Admission admission(4, 2);
  const PeerAddress a = peer("127.0.0.2"), b = peer("::ffff:127.0.0.3"), c = peer("::1");
  EXPECT_EQ(admission.Consider(a, false), Verdict::admit);
  admission.Add(a);
  admission.Add(a);
  EXPECT_EQ(admission.Consider(a, true), Verdict::refuse_address);  // never evicts for its own address
  EXPECT_EQ(admission.Consider(peer("::ffff:127.0.0.2"), true), Verdict::refuse_address);
  admission.Add(b);
  admission.Add(c);
  EXPECT_EQ(admission.Open(), 4u);
  EXPECT_EQ(admission.Consider(b, true), Verdict::evict_then_admit);
  EXPECT_EQ(admission.Consider(b, false), Verdict::refuse_full);
  admission.Remove(a);
  EXPECT_EQ(admission.OpenFrom(a), 1u);
  EXPECT_EQ(admission.Consider(a, false), Verdict::admit);
  admission.Remove(a);
  admission.Remove(a);  // not counted any more: no effect
  EXPECT_EQ(admission.OpenFrom(a), 0u);
  EXPECT_EQ(admission.Open(), 2u);
}

// The per-address cap counts an IPv6 network as one client: a host that
// picks a fresh address of its /64 for every connection still meets it,
// while the next /64 and IPv4 (mapped or not) count apart.
TEST(Admission, IPv6CountsByItsSlash64) {
  using Verdict = Admission::Verdict;
  Admission admission(1000, 3);
  for (int i = 1; i <= 3; ++i) {
    const PeerAddress host = peer("2001:db8:5:6:" + std::to_string(i) + "::" + std::to_string(i));
    EXPECT_EQ(admission.Consider(host, false), Verdict::admit) << i;
    admission.Add(host);
  }
  EXPECT_EQ(admission.Consider(peer("2001:db8:5:6:ffff::9"), false), Verdict::refuse_address);
  EXPECT_EQ(admission.Consider(peer("2001:db8:5:7::1"), false), Verdict::admit);
  EXPECT_EQ(admission.Consider(peer("::ffff:192.0.2.1"), false), Verdict::admit);
  EXPECT_EQ(admission.OpenFrom(peer("2001:db8:5:6::")), 3u);
}

TEST(ByteBudget, TotalsAndTheLargestHolder) {
  ByteBudget budget(100);
  int x = 0, y = 0, z = 0;
  EXPECT_EQ(budget.Largest(), nullptr);
  budget.Change(&x, 0, 40);
  budget.Change(&y, 0, 30);
  budget.Change(&z, 0, 30);
  EXPECT_FALSE(budget.Over());  // at the budget is not past it
  budget.Change(&y, 30, 50);
  EXPECT_TRUE(budget.Over());
  EXPECT_EQ(budget.Largest(), &y);
  budget.Change(&y, 50, 0);
  EXPECT_EQ(budget.Total(), 70u);
  EXPECT_EQ(budget.Largest(), &x);
  budget.Change(&x, 40, 0);
  budget.Change(&z, 30, 0);
  EXPECT_EQ(budget.Total(), 0u);
  EXPECT_EQ(budget.Largest(), nullptr);
}

TEST(QueryFramer, BufferIsGivenBackOnceTheLineIsSettled) {
  const std::string part(5000, 'a');
  for (const std::string end : {"\n", "\r\n"}) {
    QueryFramer framer(65536);
    EXPECT_EQ(framer.Feed(part.data(), part.size()), QueryFramer::Status::need_more);
    EXPECT_GE(framer.Held(), part.size());
    EXPECT_EQ(framer.Feed(end.data(), end.size()), QueryFramer::Status::query);
    EXPECT_EQ(framer.TakeName(), part);
    EXPECT_EQ(framer.Held(), 0u);
  }
  QueryFramer tooLong(6000);
  tooLong.Feed(part.data(), part.size());
  EXPECT_EQ(tooLong.Feed(part.data(), part.size()), QueryFramer::Status::too_long);
  EXPECT_EQ(tooLong.Held(), 0u);
  QueryFramer small(65536);
  small.Feed("abc", 3);
  EXPECT_EQ(small.Held(), 0u);  // short lines cost no heap
}

TEST(SheddingSummary, OneLineByCauseWithTheAddressHoldingTheMost) {
  using Cause = SheddingSummary::Cause;
  SheddingSummary summary;
  EXPECT_TRUE(summary.Empty());
  EXPECT_EQ(summary.Line(std::nullopt), "");
  for (int i = 0; i < 3; ++i) summary.Count(Cause::refused_address);
  summary.Count(Cause::refused_full);
  summary.Count(Cause::evicted);
  summary.Count(Cause::evicted);
  summary.Count(Cause::line_budget);
  summary.Count(Cause::answer_budget);
  for (int i = 0; i < 5; ++i) summary.Count(Cause::over_rate);
  EXPECT_EQ(summary.Line(SheddingSummary::Holder{peer("2001:db8:1:2::7"), 64}),
            "load: refused 4 (3 over the per-address cap, 1 at the connection cap), evicted 2, "
            "closed over the line budget 1, over the answer budget 1, queries over the rate 5; "
            "busiest 2001:db8:1:2::/64 (64 open)");
  summary.Clear();
  EXPECT_TRUE(summary.Empty());
}

// The busiest address is the one holding the most connections now, not the
// one refused most: a victim refused at the cap in all is never named.
TEST(Admission, BusiestIsTheAddressHoldingTheMost) {
  Admission admission(100, 64);
  EXPECT_FALSE(admission.Busiest().has_value());
  for (int i = 0; i < 5; ++i) admission.Add(peer("127.1.0.5"));
  for (int i = 0; i < 7; ++i) admission.Add(peer("2001:db8:0:1::" + std::to_string(i + 1)));
  admission.Add(peer("127.0.0.2"));
  const auto busiest = admission.Busiest();
  ASSERT_TRUE(busiest.has_value());
  EXPECT_EQ(busiest->first.Text(), "2001:db8:0:1::/64");
  EXPECT_EQ(busiest->second, 7u);
}

}  // namespace
