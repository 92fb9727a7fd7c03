#include "bench/source_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace {

sockaddr_storage ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
  sockaddr_storage out{};
  auto& in = reinterpret_cast<sockaddr_in&>(out);
  in.sin_family = AF_INET;
  in.sin_port = 0;
  // Packed with the first octet highest, then put in network order.
  in.sin_addr.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
  return out;
}

}  // namespace

sockaddr_storage spread_source(unsigned index) {
  return ipv4(127, 1, (index / kSourcesPerBlock) % 256, index % kSourcesPerBlock + 1);
}

std::string spread_source_text(unsigned index) {
  return "127.1." + std::to_string((index / kSourcesPerBlock) % 256) + "." +
         std::to_string(index % kSourcesPerBlock + 1);
}

sockaddr_storage legit_source() { return ipv4(127, 0, 0, 2); }

std::optional<sockaddr_storage> loopback_source(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  const std::uint32_t host = ntohl(address.s_addr);
  if ((host >> 24) != 127) return std::nullopt;  // loads and floods stay on loopback
  return ipv4(127, (host >> 16) & 255, (host >> 8) & 255, host & 255);
}

unsigned default_sources(unsigned clients) {
  // Rounds up: 16 clients need one address, 17 need two.
  const unsigned n = (clients + kClientsPerSource - 1) / kClientsPerSource;
  return n == 0 ? 1 : n;
}
