// Shared pieces of the uvw tests: a fixture owning a private loop with a
// watchdog, loopback addresses, and per-handle event tallies.
#pragma once

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "uvw/uvw.h"

namespace uvw_test {

using namespace std::chrono_literals;

inline std::unique_ptr<char[]> bytes_of(std::string_view text) {
  auto buf = std::make_unique<char[]>(text.size());
  std::memcpy(buf.get(), text.data(), text.size());
  return buf;
}

inline sockaddr_storage loopback(unsigned port) {
  sockaddr_storage addr;
  EXPECT_TRUE(uvw::make_address("127.0.0.1", port, addr));
  return addr;
}

// How often each event reached one TCP handle, and what it carried.
struct Tally {
  int listen = 0, connect = 0, data = 0, end = 0, write = 0, shutdown = 0, close = 0;
  std::vector<int> errors;
  std::string received;

  void Watch(uvw::TCPHandle& h) {
    h.on<uvw::ListenEvent>([this](auto&, auto&) { ++listen; });
    h.on<uvw::ConnectEvent>([this](auto&, auto&) { ++connect; });
    h.on<uvw::DataEvent>([this](uvw::DataEvent& e, auto&) {
      ++data;
      received.append(e.data, e.length);
    });
    h.on<uvw::EndEvent>([this](auto&, auto&) { ++end; });
    h.on<uvw::WriteEvent>([this](auto&, auto&) { ++write; });
    h.on<uvw::ShutdownEvent>([this](auto&, auto&) { ++shutdown; });
    h.on<uvw::CloseEvent>([this](auto&, auto&) { ++close; });
    h.on<uvw::ErrorEvent>([this](uvw::ErrorEvent& e, auto&) { errors.push_back(e.code()); });
  }
};

// A private loop per test, with an unreferenced watchdog timer that stops a
// loop left hanging by a fault instead of letting the test run forever.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    loop = uvw::Loop::create();
    ASSERT_NE(loop, nullptr);
    watchdog = loop->resource<uvw::TimerHandle>();
    watchdog->on<uvw::TimerEvent>([this](auto&, uvw::TimerHandle& t) {
      ADD_FAILURE() << "watchdog: the loop still had work after 20 s";
      expired = true;
      t.loop()->stop();
    });
    watchdog->start(20s, 0ms);
    watchdog->unref();
  }

  void TearDown() override {
    watchdog->close();
    // After a hang the stuck handles would hang this run too; leak instead.
    if (!expired) loop->run();
  }

  void Run() { loop->run(); }

  // A listener on 127.0.0.1 with a kernel-chosen port.
  std::shared_ptr<uvw::TCPHandle> Listener(unsigned* port) {
    auto server = loop->resource<uvw::TCPHandle>();
    EXPECT_EQ(server->bind(uvw::as_sockaddr(loopback(0))), 0);
    EXPECT_EQ(server->listen(), 0);
    *port = uvw::port_of(server->sock());
    EXPECT_NE(*port, 0u);
    return server;
  }

  std::shared_ptr<uvw::Loop> loop;
  std::shared_ptr<uvw::TimerHandle> watchdog;
  bool expired = false;
};

}  // namespace uvw_test
