// The admission caps, and the framer's buffer: the bookkeeping behind the
// connection lifecycle, without sockets.

#include <gtest/gtest.h>

#include <string>

#include "addresses.h"
#include "limits/admission.h"
#include "limits/governor.h"
#include "limits/limits.h"
#include "limits/trusted_proxies.h"
#include "whois/query_framer.h"

namespace {

using server_test::peer;

TEST(Admission, CapsInAllAndPerAddress) {
  using Verdict = Admission::Verdict;
  Admission admission(4, 2, 3);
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
  Admission admission(1000, 3, 3);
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

// The busiest address is the one holding the most connections now, not the
// one refused most: a victim refused at the cap in all is never named.
TEST(Admission, BusiestIsTheAddressHoldingTheMost) {
  Admission admission(100, 64, 1024);
  EXPECT_FALSE(admission.Busiest().has_value());
  for (int i = 0; i < 5; ++i) admission.Add(peer("127.1.0.5"));
  for (int i = 0; i < 7; ++i) admission.Add(peer("2001:db8:0:1::" + std::to_string(i + 1)));
  admission.Add(peer("127.0.0.2"));
  const auto busiest = admission.Busiest();
  ASSERT_TRUE(busiest.has_value());
  EXPECT_EQ(busiest->first.Text(), "2001:db8:0:1::/64");
  EXPECT_EQ(busiest->second, 7u);
}

// A trusted proxy carries many clients: its address meets the proxies' cap,
// not the per-address one, while the cap in all still holds for it; the
// clients of its network, and untrusted peers of its address, count apart.
TEST(Admission, ATrustedProxyHasACapOfItsOwn) {
  using Verdict = Admission::Verdict;
  TrustedProxies trusted;
  ASSERT_TRUE(trusted.Add("127.0.0.1").Ok());
  ASSERT_TRUE(trusted.Add("2001:db8:9::1").Ok());
  const auto proxy_of = [&](const char* ip) {
    return PeerAddress::From(server_test::socket_address(ip), trusted).Value();
  };
  const PeerAddress proxy = proxy_of("127.0.0.1"), proxy6 = proxy_of("2001:db8:9::1");
  ASSERT_TRUE(proxy.IsProxy() && proxy6.IsProxy());
  ASSERT_FALSE(proxy_of("127.0.0.2").IsProxy());
  Admission admission(12, 2, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(admission.Consider(proxy, false), Verdict::admit) << i;
    admission.Add(proxy);
  }
  EXPECT_EQ(admission.Consider(proxy, true), Verdict::refuse_address);
  EXPECT_EQ(admission.OpenFrom(peer("127.0.0.1")), 0u);  // the same address, untrusted, is another key
  // A host of the proxy's /64 is a client like any: the per-address cap.
  admission.Add(proxy6);
  admission.Add(peer("2001:db8:9::2"));
  admission.Add(peer("2001:db8:9::3"));
  EXPECT_EQ(admission.Consider(peer("2001:db8:9::4"), false), Verdict::refuse_address);
  EXPECT_EQ(admission.Consider(proxy6, false), Verdict::admit);
  for (int i = 0; i < 4; ++i) admission.Add(peer("192.0.2." + std::to_string(i / 2 + 1)));
  EXPECT_EQ(admission.Open(), 12u);
  EXPECT_EQ(admission.Consider(proxy6, false), Verdict::refuse_full);
}

// A balancer's connection, once its header names the client, is the
// client's: the proxy's slot is free again, the client's cap counts it (and
// can refuse it, leaving it the proxy's until it leaves), and the client's
// rate, not the proxy's, pays for its queries.
TEST(Admission, AConnectionFromABalancerBecomesItsClients) {
  using Door = Governor::Door;
  TrustedProxies trusted;
  ASSERT_TRUE(trusted.Add("127.0.0.1").Ok());
  const PeerAddress balancer = PeerAddress::From(server_test::socket_address("127.0.0.1"), trusted).Value();
  const PeerAddress client = peer("192.0.2.9");
  Limits limits;
  limits.maxConnections = 4;
  limits.maxConnectionsPerAddress = 2;
  limits.maxConnectionsPerProxy = 4;
  limits.queryBurst = 1;
  Governor governor(limits, 1000);
  for (Governor::Id id = 1; id <= 4; ++id) EXPECT_EQ(governor.Enter(id, balancer, false).door, Door::admit);
  EXPECT_EQ(governor.Rebind(1, client), Door::admit);
  EXPECT_EQ(governor.Rebind(2, client), Door::admit);
  EXPECT_EQ(governor.Rebind(3, client), Door::refuse_address);  // the client's own cap, at the cap in all
  EXPECT_EQ(governor.Open(), 4u);
  EXPECT_EQ(governor.Rebind(9, client), Door::refuse_full);  // not a connection it knows
  const auto busiest = governor.Busiest();
  ASSERT_TRUE(busiest.has_value());
  EXPECT_EQ(busiest->second, 2u);
  // The client's one token goes to its first query; the balancer's are untouched.
  EXPECT_TRUE(governor.TakeQueryToken(1, 0));
  EXPECT_FALSE(governor.TakeQueryToken(2, 0));
  EXPECT_TRUE(governor.TakeQueryToken(3, 0));
  governor.Leave(1);
  governor.Leave(3);
  EXPECT_EQ(governor.Open(), 2u);
  EXPECT_EQ(governor.Rebind(4, client), Door::admit);  // room again for the client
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

}  // namespace
