// What LISTEN_PID and LISTEN_FDS say to the server, and the start line's
// form of a listening address.
#include <gtest/gtest.h>

#include "uvw/addr.h"
#include "whois/socket_activation.h"

namespace {

using socket_activation::address_text;
using socket_activation::passed_listen_fd;

constexpr long kSelf = 4242;

TEST(SocketActivationTest, WhatTheEnvironmentSays) {
  const struct {
    const char* pid;
    const char* fds;
    std::optional<int> fd;  // when served
  } served[] = {
      {nullptr, nullptr, std::nullopt},                               // started by hand: bind as always
      {nullptr, "1", std::nullopt},     {"4241", "1", std::nullopt},  // another process's: inherited, not ours
      {"4242", "0", std::nullopt},      {"4242", "1", 3},
  };
  for (const auto& c : served) {
    const auto result = passed_listen_fd(c.pid, c.fds, nullptr, kSelf);
    ASSERT_TRUE(result.Ok()) << (c.pid ? c.pid : "unset") << " " << result.Error();
    EXPECT_EQ(result.Value(), c.fd) << (c.pid ? c.pid : "unset") << " " << (c.fds ? c.fds : "unset");
  }

  const struct {
    const char* pid;
    const char* fds;
    const char* reason;
  } refused[] = {
      {"", "1", "cannot use the socket from systemd: LISTEN_PID= is not a process id"},
      {"42x", "1", "cannot use the socket from systemd: LISTEN_PID=42x is not a process id"},
      {"0", "1", "cannot use the socket from systemd: LISTEN_PID=0 is not a process id"},
      {"-4242", "1", "cannot use the socket from systemd: LISTEN_PID=-4242 is not a process id"},
      {"4242", nullptr, "cannot use the socket from systemd: LISTEN_PID is set but LISTEN_FDS is not"},
      {"4242", "one", "cannot use the socket from systemd: LISTEN_FDS=one is not a count"},
      {"4242", "-1", "cannot use the socket from systemd: LISTEN_FDS=-1 is not a count"},
      {"4242", "2",
       "cannot use the socket from systemd: 2 sockets passed, but the server serves one (one ListenStream= "
       "line)"},
  };
  for (const auto& c : refused) {
    const auto result = passed_listen_fd(c.pid, c.fds, nullptr, kSelf);
    ASSERT_FALSE(result.Ok()) << c.pid << " " << (c.fds ? c.fds : "unset");
    EXPECT_EQ(result.Error(), c.reason);
  }
}

// Beside the HTTP front end's socket (named "rdap"), WHOIS takes the other
// one, whatever its name and place; more than one other is still refused.
TEST(SocketActivationTest, PassesOverTheHttpSocket) {
  const struct {
    const char* fds;
    const char* names;
    std::optional<int> fd;
  } served[] = {
      {"2", "rdap:whois", 4},      {"2", "vorn-whoisd.socket:rdap", 3},
      {"1", "rdap", std::nullopt},  // only HTTP passed: WHOIS binds its own
      {"1", "whois", 3},           {"3", "rdap:x:rdap", 4},
  };
  for (const auto& c : served) {
    const auto result = passed_listen_fd("4242", c.fds, c.names, kSelf);
    ASSERT_TRUE(result.Ok()) << c.names << " " << result.Error();
    EXPECT_EQ(result.Value(), c.fd) << c.names;
  }
  const struct {
    const char* fds;
    const char* names;
  } refused[] = {{"2", "a:b"}, {"3", "whois:rdap:other"}, {"3", "rdapx:rdap:rdap2"}, {"2", nullptr}};
  for (const auto& c : refused) {
    const auto result = passed_listen_fd("4242", c.fds, c.names, kSelf);
    EXPECT_FALSE(result.Ok()) << (c.names ? c.names : "unset");
  }
}

TEST(SocketActivationTest, AddressText) {
  const struct {
    const char* ip;
    unsigned port;
    const char* text;
  } cases[] = {
      {"0.0.0.0", 43, "0.0.0.0:43"},
      {"::", 43, "[::]:43"},
      {"::1", 4343, "[::1]:4343"},
      {"127.0.0.1", 65535, "127.0.0.1:65535"},
  };
  for (const auto& c : cases) {
    sockaddr_storage address;
    ASSERT_TRUE(uvw::make_address(c.ip, c.port, address));
    EXPECT_EQ(address_text(address), c.text);
  }
  sockaddr_storage none{};
  none.ss_family = AF_UNIX;
  EXPECT_EQ(address_text(none), "?");
}

}  // namespace
