// The client behind trusted proxies: who X-Forwarded-For names, read from
// the right, and from whom it is believed at all.

#include "rdap/forwarded_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "uvw/addr.h"

namespace rdap {
namespace {

std::string text_of(const sockaddr_storage& address) { return uvw::ip_of(address); }

sockaddr_storage address_of(const std::string& ip) {
  sockaddr_storage address{};
  EXPECT_TRUE(uvw::make_address(ip, 4711, address)) << ip;
  return address;
}

TrustedProxies table(std::initializer_list<const char*> entries) {
  TrustedProxies trusted;
  for (const char* entry : entries) EXPECT_TRUE(trusted.Add(entry).Ok()) << entry;
  return trusted;
}

// Peer, header (nullptr: none), the client counted.
TEST(ClientAddress, TrustedProxiesAreBelievedAndNoOneElse) {
  const TrustedProxies trusted = table({"127.0.0.1", "::1", "10.1.0.0/16", "2001:db8:aa::/48"});
  struct Case {
    const char* peer;
    const char* header;
    const char* client;
  } cases[] = {
      // Untrusted peers: the header is ignored, whatever it says.
      {"127.0.0.2", "192.0.2.9", "127.0.0.2"},
      {"127.0.0.2", "127.0.0.3", "127.0.0.2"},  // naming a victim
      {"192.0.2.50", "10.1.0.1, 127.0.0.1", "192.0.2.50"},
      {"2001:db8:bb::1", "2001:db8::9", "2001:db8:bb::1"},
      {"127.0.0.2", nullptr, "127.0.0.2"},
      // A trusted proxy without the header, or with one naming nobody: itself.
      {"127.0.0.1", nullptr, "127.0.0.1"},
      {"127.0.0.1", "unknown", "127.0.0.1"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "192.0.2.9,", "127.0.0.1"},
      // One proxy: the address it appended.
      {"127.0.0.1", "192.0.2.9", "192.0.2.9"},
      {"::1", "2001:db8::7", "2001:db8::7"},
      {"::ffff:127.0.0.1", "192.0.2.9", "192.0.2.9"},  // through a dual-stack socket
      // What the client wrote at the left is not believed: the first
      // untrusted address from the right is the client, past any number
      // of trusted proxies.
      {"127.0.0.1", "198.51.100.1, 192.0.2.9", "192.0.2.9"},
      {"127.0.0.1", "198.51.100.1, 192.0.2.9, 10.1.2.3", "192.0.2.9"},
      {"127.0.0.1", "127.0.0.2, 198.51.100.1, 192.0.2.9, 10.1.7.7, 10.1.2.3", "192.0.2.9"},
      {"127.0.0.1", "192.0.2.9,10.1.2.3 ,  ::1", "192.0.2.9"},
      {"::1", "2001:db8::7, 2001:db8:aa:1::5, 2001:db8:aa::6", "2001:db8::7"},
      {"::1", "2001:db8:aa::1, 10.1.0.1", "2001:db8:aa::1"},  // every one a proxy: the leftmost
      // An element that is no address ends the walk at the nearest read.
      {"127.0.0.1", "192.0.2.9, garbage, 10.1.2.3", "10.1.2.3"},
      {"127.0.0.1", "192.0.2.9, ,10.1.2.3", "10.1.2.3"},
      // Ports and brackets, as some balancers write them.
      {"127.0.0.1", "192.0.2.9:5123", "192.0.2.9"},
      {"127.0.0.1", "[2001:db8::7]:443", "2001:db8::7"},
      {"127.0.0.1", "[2001:db8::7]", "2001:db8::7"},
      {"127.0.0.1", "192.0.2.9:99999", "127.0.0.1"},
      {"127.0.0.1", "[2001:db8::7", "127.0.0.1"},
      {"127.0.0.1", "192.0.2.9\t", "192.0.2.9"},
  };
  for (const Case& c : cases) {
    const auto header = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
    EXPECT_EQ(text_of(client_address(address_of(c.peer), header, trusted)), c.client)
        << c.peer << " says " << (c.header ? c.header : "(none)");
  }
}

// With no proxy named, as by default, no one's header is believed: not
// loopback's either.
TEST(ClientAddress, NoProxyNamedBelievesNoOne) {
  const TrustedProxies none;
  for (const char* peer : {"127.0.0.1", "::1", "192.0.2.1"})
    EXPECT_EQ(text_of(client_address(address_of(peer), "192.0.2.9", none)), peer);
}

}  // namespace
}  // namespace rdap
