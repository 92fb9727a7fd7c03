// Reads a balancer's PROXY header from any bytes and checks what a reader
// of a stream relies on: a settled verdict (a header, or none) does not
// change with the bytes that follow, a header is whole within the bytes
// and the limit, every shorter part of it asks for more, and only a header
// of the proxy's own names no client.

#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "whois/proxy_header.h"

namespace {

using whois::read_proxy_header;
using Status = whois::ProxyHeader::Status;

const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream in(data, size);
  // The limit: from a few bytes to the line limit's size.
  const std::size_t limit = 16 + (std::size_t{in.byte()} << 4);
  // Half the inputs start with a header's beginning, so the parsers are reached.
  const std::uint8_t start = in.byte();
  std::string bytes = start & 1 ? (start & 2 ? kSignature : std::string("PROXY ")) : std::string();
  bytes += in.rest();

  const auto whole = read_proxy_header(bytes, limit);
  if (whole.status == Status::need_more) return 0;
  // Settled: more bytes change nothing.
  const auto longer = read_proxy_header(bytes + "PROXY \r\n", limit);
  FUZZ_CHECK(longer.status == whole.status);
  if (whole.status == Status::invalid) return 0;
  FUZZ_CHECK(longer.length == whole.length);
  FUZZ_CHECK(whole.length <= bytes.size());
  FUZZ_CHECK(whole.length <= std::max<std::size_t>(limit, 107));
  FUZZ_CHECK(bytes.compare(0, 6, "PROXY ") == 0 || bytes.compare(0, 12, kSignature) == 0);
  if (whole.client) FUZZ_CHECK(whole.client->ss_family == AF_INET || whole.client->ss_family == AF_INET6);
  // The same header alone is the same header, and any part of it is not yet one.
  const std::string header = bytes.substr(0, whole.length);
  const auto alone = read_proxy_header(header, limit);
  FUZZ_CHECK(alone.status == Status::done && alone.length == whole.length);
  FUZZ_CHECK(alone.client.has_value() == whole.client.has_value());
  for (std::size_t cut = 0; cut < header.size(); cut += 1 + cut / 8)
    FUZZ_CHECK(read_proxy_header(header.substr(0, cut), limit).status == Status::need_more);
  return 0;
}
