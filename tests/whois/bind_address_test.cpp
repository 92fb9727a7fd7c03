// Which -P values may go to the resolver: service names, and numbers that
// are plainly a port the server can listen on.
#include <gtest/gtest.h>

#include "whois/bind_address.h"

namespace {

TEST(BindAddressTest, PortCheck) {
  const struct {
    const char* port;
    bool allowed;
  } cases[] = {
      {"1", true},
      {"43", true},
      {"4343", true},
      {"65535", true},
      {"0043", true},  // leading zeros: still port 43
      {"0", false},
      {"00", false},  // "any free port"
      {"65536", false},
      {"99999", false},       // would wrap to 0 and 34463
      {"4294967339", false},  // 2^32 + 43: would wrap to 43
      {"99999999999999999999999", false},
      {"-1", false},
      {"-0", false},
      {"+43", false},
      {" 43", false},
      {"\t43", false},
      {"", false},  // the resolver's "no service": any free port
      {"whois", true},
      {"no-such-service-vorn", true},  // names: the services database decides
      {"abc", true},
      {"43 ", true},
      {"0x2b", true},
      {"4a", true},
      {"-", true},
  };
  for (const auto& c : cases) EXPECT_EQ(port_can_be_looked_up(c.port), c.allowed) << "'" << c.port << "'";
}

}  // namespace
