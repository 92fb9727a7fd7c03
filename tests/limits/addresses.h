#pragma once
// Peer addresses from their text, for the bookkeeping tests.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

#include "limits/peer_address.h"

namespace server_test {

// A socket address for an IPv4 or IPv6 text, with some port.
inline sockaddr_storage socket_address(const std::string& ip, unsigned short port = 4343) {
  sockaddr_storage storage{};
  if (ip.find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &in.sin_addr), 1) << ip;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr), 1) << ip;
  }
  return storage;
}

inline PeerAddress peer(const std::string& ip) { return PeerAddress::From(socket_address(ip)).Value(); }

}  // namespace server_test
