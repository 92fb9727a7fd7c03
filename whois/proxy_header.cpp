#include "whois/proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace whois {

namespace {

using Status = ProxyHeader::Status;

constexpr std::string_view kTextStart = "PROXY ";
constexpr std::size_t kTextMost = 107;  // the longest version 1 line, CR LF included
constexpr std::string_view kSignature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr std::size_t kBinaryFixed = 16;  // signature, version and command, family, length

ProxyHeader settled(Status status, std::size_t length = 0) {
  ProxyHeader header;
  header.status = status;
  header.length = length;
  return header;
}

ProxyHeader invalid() { return settled(Status::invalid); }

// Whether `bytes` so far agree with `start` (all of `start` or all of `bytes`).
bool begins_like(std::string_view bytes, std::string_view start) {
  const std::size_t n = std::min(bytes.size(), start.size());
  return bytes.substr(0, n) == start.substr(0, n);
}

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

std::optional<sockaddr_storage> address_of(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  sockaddr_storage address{};
  void* bytes = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in&>(address).sin_addr)
                                  : static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
  if (::inet_pton(family, copy.c_str(), bytes) != 1) return std::nullopt;
  address.ss_family = static_cast<sa_family_t>(family);
  return address;
}

// The next field of a version 1 line, up to one space or the end.
std::string_view next_field(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return field;
}

ProxyHeader read_text(std::string_view bytes) {
  const std::size_t cr = bytes.find("\r\n");
  const std::size_t lf = bytes.find('\n');
  if (cr == std::string_view::npos) {
    // A bare LF, or no end within the longest line: not a header.
    if (lf != std::string_view::npos || bytes.size() >= kTextMost) return invalid();
    return settled(Status::need_more);
  }
  if (lf < cr + 1 || cr + 2 > kTextMost) return invalid();
  ProxyHeader header = settled(Status::done, cr + 2);
  std::string_view rest = bytes.substr(kTextStart.size(), cr - kTextStart.size());
  const std::string_view protocol = next_field(rest);
  if (protocol == "UNKNOWN") return header;  // the rest of the line is not read
  int family = AF_UNSPEC;
  if (protocol == "TCP4") family = AF_INET;
  if (protocol == "TCP6") family = AF_INET6;
  if (family == AF_UNSPEC) return invalid();
  const std::string_view source = next_field(rest);
  const std::string_view destination = next_field(rest);
  const std::string_view sourcePort = next_field(rest);
  const std::string_view destinationPort = next_field(rest);
  auto client = address_of(source, family);
  if (!client || !address_of(destination, family) || !is_port(sourcePort) || !is_port(destinationPort) ||
      !rest.empty() || destinationPort.data() + destinationPort.size() != bytes.data() + cr)
    return invalid();
  header.client = client;
  return header;
}

ProxyHeader read_binary(std::string_view bytes, std::size_t maxBytes) {
  if (bytes.size() < kBinaryFixed) return settled(Status::need_more);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t version = raw[12] >> 4, command = raw[12] & 0x0f;
  if (version != 2 || command > 1) return invalid();
  const std::size_t length = kBinaryFixed + (std::size_t{raw[14]} << 8 | raw[15]);
  if (length > maxBytes) return invalid();
  if (bytes.size() < length) return settled(Status::need_more);
  ProxyHeader header = settled(Status::done, length);
  if (command == 0) return header;  // LOCAL: the balancer's own connection
  const std::uint8_t family = raw[13] >> 4, transport = raw[13] & 0x0f;
  const std::size_t addresses = length - kBinaryFixed;
  const std::uint8_t* at = raw + kBinaryFixed;
  if (family == 0 || family == 3) return header;  // unspecified, or a local socket: no IP client
  if (transport != 1) return invalid();           // a WHOIS client came over a stream
  sockaddr_storage client{};
  if (family == 1) {
    if (addresses < 12) return invalid();
    auto& v4 = reinterpret_cast<sockaddr_in&>(client);
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, at, 4);
    std::memcpy(&v4.sin_port, at + 8, 2);
  } else if (family == 2) {
    if (addresses < 36) return invalid();
    auto& v6 = reinterpret_cast<sockaddr_in6&>(client);
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, at, 16);
    std::memcpy(&v6.sin6_port, at + 32, 2);
  } else {
    return invalid();
  }
  header.client = client;
  return header;
}

}  // namespace

ProxyHeader read_proxy_header(std::string_view bytes, std::size_t maxBytes) {
  if (bytes.empty()) return settled(Status::need_more);
  if (begins_like(bytes, kTextStart)) {
    return bytes.size() < kTextStart.size() ? settled(Status::need_more) : read_text(bytes);
  }
  if (begins_like(bytes, kSignature)) {
    return bytes.size() < kSignature.size() ? settled(Status::need_more) : read_binary(bytes, maxBytes);
  }
  return invalid();
}

}  // namespace whois
