// A client's source address as the caps count it: families, IPv4-mapped
// addresses, text, order and what is not an IP address.

#include <sys/un.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "addresses.h"
#include "limits/peer_address.h"
#include "limits/trusted_proxies.h"

namespace {

using server_test::peer;
using server_test::socket_address;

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

TEST(PeerAddress, ThePortPlaysNoPart) {
  for (const char* ip : {"127.0.0.1", "::1", "::ffff:10.1.2.3"}) {
    const auto a = PeerAddress::From(socket_address(ip, 1));
    const auto b = PeerAddress::From(socket_address(ip, 65535));
    ASSERT_TRUE(a.Ok() && b.Ok()) << ip;
    EXPECT_EQ(a.Value(), b.Value()) << ip;
  }
}

TEST(PeerAddress, KeysAMapOncePerClient) {
  // The caps keep a map by address: one client must be one key, whichever
  // form its address came in, and different clients different keys.
  std::map<PeerAddress, int> counts;
  for (const char* ip :
       {"10.0.0.1", "::ffff:10.0.0.1", "10.0.0.2", "2001:db8:0:1::1", "2001:db8:0:2::1", "::ffff:0a00:0001"}) {
    ++counts[peer(ip)];
  }
  EXPECT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts[peer("10.0.0.1")], 3);
  // IPv4 and IPv6 never compare equal, even with the same leading bytes.
  EXPECT_NE(peer("10.0.0.1"), peer("a00:1::"));
}

// A trusted proxy is a key of its own, whole: not its /64, nor the same
// address unmarked; marking changes nothing for an address not in the table.
TEST(PeerAddress, ATrustedProxyIsAKeyOfItsOwn) {
  TrustedProxies trusted;
  ASSERT_TRUE(trusted.Add("127.0.0.1").Ok());
  ASSERT_TRUE(trusted.Add("2001:db8:1:2::/112").Ok());
  const auto marked = [&](const char* ip) { return PeerAddress::From(socket_address(ip), trusted).Value(); };
  EXPECT_TRUE(marked("127.0.0.1").IsProxy());
  EXPECT_TRUE(marked("::ffff:127.0.0.1").IsProxy());
  EXPECT_EQ(marked("::ffff:127.0.0.1"), marked("127.0.0.1"));
  EXPECT_NE(marked("127.0.0.1"), peer("127.0.0.1"));
  EXPECT_EQ(marked("127.0.0.1").Text(), "127.0.0.1");
  EXPECT_FALSE(marked("127.0.0.2").IsProxy());
  EXPECT_EQ(marked("127.0.0.2"), peer("127.0.0.2"));
  EXPECT_EQ(marked("2001:db8:1:2::7").Text(), "2001:db8:1:2::7");
  EXPECT_NE(marked("2001:db8:1:2::7"), marked("2001:db8:1:2::8"));
  EXPECT_NE(marked("2001:db8:1:2::7"), peer("2001:db8:1:2::7"));
  EXPECT_EQ(marked("2001:db8:1:2:1::7"), peer("2001:db8:1:2::9"));  // outside the /112: a client of the /64
}

}  // namespace
