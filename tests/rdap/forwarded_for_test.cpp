#include "rdap/forwarded_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

namespace rdap {
namespace {

std::string text_of(const sockaddr_storage& address) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, buffer, sizeof buffer);
  else
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, buffer, sizeof buffer);
  return buffer;
}

TEST(ForwardedClient, TakesTheLastAddressOnly) {
  struct Case {
    const char* header;
    const char* want;  // nullptr: none
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"10.0.0.1, 192.0.2.7", "192.0.2.7"},  // what a client wrote first is not trusted
      {" 2001:db8::1 ", "2001:db8::1"},
      {"192.0.2.7,", nullptr},
      {"[2001:db8::1]:443", nullptr},
      {"192.0.2.7:80", nullptr},
      {"unknown", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = forwarded_client(c.header);
    ASSERT_EQ(got.has_value(), c.want != nullptr) << c.header;
    if (got) {
      EXPECT_EQ(text_of(*got), c.want) << c.header;
    }
  }
}

TEST(IsLoopback, KnowsThisMachine) {
  for (const char* text : {"127.0.0.1", "127.9.8.7", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_loopback(*forwarded_client(text))) << text;
  for (const char* text : {"128.0.0.1", "192.0.2.1", "::2", "::ffff:10.0.0.1", "2001:db8::1"})
    EXPECT_FALSE(is_loopback(*forwarded_client(text))) << text;
}

}  // namespace
}  // namespace rdap
