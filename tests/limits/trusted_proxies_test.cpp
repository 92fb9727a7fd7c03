// The operator's table of trusted proxies: what -T takes, and which peers
// it holds.

#include "limits/trusted_proxies.h"

#include <gtest/gtest.h>

#include <string>

#include "addresses.h"

namespace {

using server_test::socket_address;

TEST(TrustedProxies, AddressesAndPrefixes) {
  TrustedProxies trusted;
  EXPECT_TRUE(trusted.Empty());
  EXPECT_FALSE(trusted.Contains(socket_address("127.0.0.1")));
  for (const char* entry : {"127.0.0.1", "10.20.0.0/14", "192.0.2.77/32", "::1", "2001:db8:40::/42", "fe80::/10"})
    ASSERT_TRUE(trusted.Add(entry).Ok()) << entry;
  struct Case {
    const char* peer;
    bool trusted;
  } cases[] = {
      {"127.0.0.1", true},      {"::ffff:127.0.0.1", true},  // as a dual-stack socket shows it
      {"127.0.0.2", false},     {"10.20.0.1", true},        {"10.23.255.255", true},       {"10.24.0.0", false},
      {"10.19.255.255", false}, {"192.0.2.77", true},       {"192.0.2.78", false},         {"::1", true},
      {"::2", false},           {"2001:db8:40::1", true},   {"2001:db8:7f:ffff::1", true}, {"2001:db8:80::1", false},
      {"fe80::99", true},       {"fec0::1", false},         {"192.0.3.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(trusted.Contains(socket_address(c.peer)), c.trusted) << c.peer;
}

TEST(TrustedProxies, RefusesWhatIsNoAddressOrPrefix) {
  TrustedProxies trusted;
  for (const char* entry : {"", "localhost", "127.0.0.1/33", "::1/129", "10.0.0.0/", "10.0.0.0/8x", "10.0.0.0/-1",
                            "1.2.3", "127.0.0.1:80", "[::1]"}) {
    const auto added = trusted.Add(entry);
    ASSERT_FALSE(added.Ok()) << entry;
    EXPECT_NE(added.Error().find(entry), std::string::npos) << added.Error();
  }
  EXPECT_TRUE(trusted.Empty());
  // Bits past the prefix are ignored, as nginx's set_real_ip_from does.
  ASSERT_TRUE(trusted.Add("10.9.8.7/8").Ok());
  EXPECT_TRUE(trusted.Contains(socket_address("10.200.0.1")));
}

}  // namespace
