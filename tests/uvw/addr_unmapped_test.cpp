// unmapped(): an IPv4 peer seen through a dual-stack socket is the same
// IPv4 address; every other address stays as it is.
#include "support.h"

namespace uvw_test {
namespace {

TEST(Address, UnmappedGivesIpv4ForMappedAddressesOnly) {
  const struct {
    const char* ip;
    const char* expected;
    int family;
  } cases[] = {
      {"::ffff:127.0.0.2", "127.0.0.2", AF_INET},
      {"::ffff:192.0.2.1", "192.0.2.1", AF_INET},
      {"::1", "::1", AF_INET6},
      {"2001:db8::ffff:c000:201", "2001:db8::ffff:c000:201", AF_INET6},  // not ::ffff:0:0/96
      {"::192.0.2.1", "::192.0.2.1", AF_INET6},                          // IPv4-compatible, not mapped
      {"10.0.0.1", "10.0.0.1", AF_INET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    sockaddr_storage addr;
    ASSERT_TRUE(uvw::make_address(c.ip, 4343, addr));
    const sockaddr_storage out = uvw::unmapped(addr);
    EXPECT_EQ(out.ss_family, c.family);
    EXPECT_EQ(uvw::ip_of(out), c.expected);
    EXPECT_EQ(uvw::port_of(out), 4343u);
  }
}

}  // namespace
}  // namespace uvw_test
