// The PROXY protocol header, versions 1 and 2, as balancers send it: what
// is read, what needs more bytes, and what is no header.

#include "whois/proxy_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "uvw/addr.h"

namespace {

using whois::read_proxy_header;
using Status = whois::ProxyHeader::Status;

const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 block: version and command, family and transport, then the
// address part as given (its length is written from it).
std::string binary(std::uint8_t versionCommand, std::uint8_t family, const std::vector<std::uint8_t>& part) {
  std::string block = kSignature;
  block += static_cast<char>(versionCommand);
  block += static_cast<char>(family);
  block += static_cast<char>(part.size() >> 8);
  block += static_cast<char>(part.size() & 0xff);
  block.append(part.begin(), part.end());
  return block;
}

const std::vector<std::uint8_t> kV4Part = {192, 0, 2, 9, 127, 0, 0, 1, 0xc8, 0x22, 0, 43};  // port 51234 -> 43
std::vector<std::uint8_t> v6_part() {
  std::vector<std::uint8_t> part(36, 0);
  part[0] = 0x20, part[1] = 0x01, part[2] = 0x0d, part[3] = 0xb8, part[15] = 7;  // 2001:db8::7
  part[31] = 1;                                                                  // ::1
  part[32] = 0x01, part[33] = 0xbb, part[35] = 43;
  return part;
}

struct Want {
  Status status;
  std::size_t length = 0;        // with done
  const char* client = nullptr;  // with done: nullptr, the balancer's own
};

void check(const std::string& bytes, const Want& want, const std::string& what) {
  const auto got = read_proxy_header(bytes, 65536);
  ASSERT_EQ(got.status, want.status) << what;
  if (want.status != Status::done) return;
  EXPECT_EQ(got.length, want.length) << what;
  ASSERT_EQ(got.client.has_value(), want.client != nullptr) << what;
  if (got.client) {
    EXPECT_EQ(uvw::ip_of(*got.client), want.client) << what;
  }
}

TEST(ProxyHeader, VersionOneLines) {
  const std::string longest =
      "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";
  ASSERT_EQ(longest.size(), 104u);
  struct Case {
    std::string bytes;
    Want want;
  } cases[] = {
      {"PROXY TCP4 192.0.2.9 127.0.0.1 51234 43\r\n", {Status::done, 41, "192.0.2.9"}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 51234 43\r\nabc.vorn\r\n", {Status::done, 41, "192.0.2.9"}},
      {"PROXY TCP6 2001:db8::7 ::1 443 43\r\n", {Status::done, 35, "2001:db8::7"}},
      {longest, {Status::done, 104, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
      {"PROXY UNKNOWN\r\n", {Status::done, 15, nullptr}},
      {"PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", {Status::done, 33, nullptr}},
      // Not whole yet.
      {"P", {Status::need_more}},
      {"PROXY", {Status::need_more}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 51234 43\r", {Status::need_more}},
      // Not a header: a name, wrong fields, a family that does not match,
      // ports out of range, blanks where there should be none, a bare LF.
      {"abc.vorn\r\n", {Status::invalid}},
      {"PROXYTCP4\r\n", {Status::invalid}},
      {"proxy TCP4 192.0.2.9 127.0.0.1 51234 43\r\n", {Status::invalid}},
      {"PROXY TCP4 2001:db8::7 ::1 443 43\r\n", {Status::invalid}},
      {"PROXY TCP6 192.0.2.9 127.0.0.1 443 43\r\n", {Status::invalid}},
      {"PROXY UDP4 192.0.2.9 127.0.0.1 51234 43\r\n", {Status::invalid}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 65536 43\r\n", {Status::invalid}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 051234 43\r\n", {Status::invalid}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 51234\r\n", {Status::invalid}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 51234 43 x\r\n", {Status::invalid}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 51234 43 \r\n", {Status::invalid}},
      {"PROXY TCP4  192.0.2.9 127.0.0.1 51234 43\r\n", {Status::invalid}},
      {"PROXY TCP4 192.0.2.9 127.0.0.1 51234 43\n", {Status::invalid}},
      {"PROXY TCP4 192.0.2.9\n127.0.0.1 51234 43\r\n", {Status::invalid}},
      {"PROXY TCP4 " + std::string(200, '1'), {Status::invalid}},  // no end within 107 bytes
      {"PROXY UNKNOWN " + std::string(100, 'x') + "\r\n", {Status::invalid}},
  };
  for (const Case& c : cases) check(c.bytes, c.want, c.bytes);
}

TEST(ProxyHeader, VersionTwoBlocks) {
  const std::string v4 = binary(0x21, 0x11, kV4Part);
  std::vector<std::uint8_t> withTlv = kV4Part;
  for (std::uint8_t b : {0x04, 0x00, 0x02, 0xab, 0xcd}) withTlv.push_back(b);  // a field that is skipped
  struct Case {
    std::string bytes;
    Want want;
    const char* what;
  } cases[] = {
      {v4, {Status::done, 28, "192.0.2.9"}, "TCP over IPv4"},
      {v4 + "abc.vorn\r\n", {Status::done, 28, "192.0.2.9"}, "the client's bytes after it"},
      {binary(0x21, 0x21, v6_part()), {Status::done, 52, "2001:db8::7"}, "TCP over IPv6"},
      {binary(0x21, 0x11, withTlv), {Status::done, 33, "192.0.2.9"}, "fields after the addresses"},
      {binary(0x20, 0x00, {}), {Status::done, 16, nullptr}, "LOCAL, a health check"},
      {binary(0x20, 0x11, kV4Part), {Status::done, 28, nullptr}, "LOCAL with addresses: not read"},
      {binary(0x21, 0x00, {}), {Status::done, 16, nullptr}, "PROXY, family unspecified"},
      {binary(0x21, 0x31, std::vector<std::uint8_t>(216, 0)), {Status::done, 232, nullptr}, "a local socket"},
      {kSignature.substr(0, 5), {Status::need_more}, "part of the signature"},
      {v4.substr(0, 15), {Status::need_more}, "part of the fixed part"},
      {v4.substr(0, 27), {Status::need_more}, "part of the addresses"},
      {binary(0x11, 0x11, kV4Part), {Status::invalid}, "version 1 in a block"},
      {binary(0x22, 0x11, kV4Part), {Status::invalid}, "an unknown command"},
      {binary(0x21, 0x12, kV4Part), {Status::invalid}, "UDP"},
      {binary(0x21, 0x41, kV4Part), {Status::invalid}, "an unknown family"},
      {binary(0x21, 0x11, {192, 0, 2, 9}), {Status::invalid}, "addresses cut short"},
      {binary(0x21, 0x21, kV4Part), {Status::invalid}, "IPv6 too short"},
      {"\r\n\r\n\0\r\nQUIZ\n" + std::string(20, 'a'), {Status::invalid}, "a wrong signature"},
  };
  for (const Case& c : cases) check(c.bytes, c.want, c.what);
  // The port read (it counts for nothing, but a wrong offset shows here).
  EXPECT_EQ(uvw::port_of(*read_proxy_header(v4, 64).client), 51234u);
}

// The block must be whole within the limit it is given (the line limit).
TEST(ProxyHeader, VersionTwoWithinTheLimit) {
  const std::string big = binary(0x21, 0x11, std::vector<std::uint8_t>(1000, 0));
  EXPECT_EQ(read_proxy_header(big, 1016).status, Status::done);
  EXPECT_EQ(read_proxy_header(big, 1015).status, Status::invalid);
  EXPECT_EQ(read_proxy_header(big.substr(0, 16), 1015).status, Status::invalid);  // known from its length
  EXPECT_EQ(read_proxy_header(binary(0x21, 0x11, std::vector<std::uint8_t>(65535, 0)), 65536).status, Status::invalid);
}

}  // namespace
