#include "uvw/addr.h"

#include <netinet/in.h>

#include <uv.h>
#include <cstring>

namespace uvw {

bool make_address(const std::string& ip, unsigned port, sockaddr_storage& out) noexcept {
  out = sockaddr_storage{};
  out.ss_family = AF_UNSPEC;
  // Checked before the call because the struct keeps only 16 bits: 65536 would become port 0.
  if (port > 65535) return false;
  int p = static_cast<int>(port);
  if (uv_ip4_addr(ip.c_str(), p, reinterpret_cast<sockaddr_in*>(&out)) == 0) return true;
  if (uv_ip6_addr(ip.c_str(), p, reinterpret_cast<sockaddr_in6*>(&out)) == 0) return true;
  // A failed uv_ip6_addr may already have set the family, so out is wiped again.
  out = sockaddr_storage{};
  out.ss_family = AF_UNSPEC;
  return false;
}

unsigned port_of(const sockaddr_storage& addr) noexcept {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return 0;
}

std::string ip_of(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  int rc = -1;
  if (addr.ss_family == AF_INET) rc = uv_ip4_name(reinterpret_cast<const sockaddr_in*>(&addr), text, sizeof text);
  if (addr.ss_family == AF_INET6) rc = uv_ip6_name(reinterpret_cast<const sockaddr_in6*>(&addr), text, sizeof text);
  return rc == 0 ? std::string(text) : std::string();
}

sockaddr_storage unmapped(const sockaddr_storage& addr) noexcept {
  if (addr.ss_family != AF_INET6) return addr;
  const auto& six = reinterpret_cast<const sockaddr_in6&>(addr);
  if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return addr;
  sockaddr_storage out{};
  auto& four = reinterpret_cast<sockaddr_in&>(out);
  four.sin_family = AF_INET;
  four.sin_port = six.sin6_port;
  std::memcpy(&four.sin_addr, &six.sin6_addr.s6_addr[12], 4);
  return out;
}

}  // namespace uvw
