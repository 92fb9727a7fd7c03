// RdapServer on a real loop, for what only the loop shows: a lookup that
// answers after the server closed, a close with requests still waiting, the
// drain's stop of listening, and admission released once per connection.

#include "rdap/rdap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_lookup.h"
#include "rdap/listen_address.h"

namespace rdap {
namespace {

sockaddr_storage loopback_any_port() {
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

unsigned port_of(const sockaddr_storage& address) {
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// Sends one request on a fresh connection and reads until the server closes
// or `timeout` passes; "" when the connection could not be made.
std::string ask(unsigned port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Runs the loop until `done()` or about five seconds.
template <typename F>
void run_until(uvw::Loop& loop, F done) {
  auto timer = loop.resource<uvw::TimerHandle>();
  int turns = 0;
  timer->on<uvw::TimerEvent>([&](const uvw::TimerEvent&, uvw::TimerHandle& handle) {
    if (done() || ++turns > 5000) {
      handle.close();
      loop.stop();
    }
  });
  timer->start(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  loop.run();  // the timer's close completes in a later run
}

struct Fixture : testing::Test {
  std::shared_ptr<uvw::Loop> loop = uvw::Loop::create();
  std::shared_ptr<rdap_test::HostCounts> counts = std::make_shared<rdap_test::HostCounts>();
  std::vector<RdapHost::Done> held;  // lookups that have not answered yet

  std::unique_ptr<RdapServer> Start(bool holdLookups, RdapLimits limits = {}) {
    RdapHost host = rdap_test::fake_host(loop, counts);
    if (holdLookups) {
      host.lookup = [this](std::string, const PeerAddress&, RdapHost::Done done) {
        held.push_back(std::move(done));
        return static_cast<std::uint64_t>(held.size());
      };
    }
    auto fd = open_listen_socket(loopback_any_port(), 16);
    EXPECT_TRUE(fd.Ok());
    auto server = RdapServer::Start(loop, fd.Value(), std::move(host), limits);
    EXPECT_TRUE(server.Ok());
    return std::move(server).Value();
  }
};

TEST_F(Fixture, ALookupAnsweringAfterCloseIsDropped) {
  auto server = Start(true);
  const unsigned port = port_of(server->LocalAddress());
  std::string answer = "unset";
  std::thread client([&] { answer = ask(port, "GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\n\r\n"); });
  run_until(*loop, [&] { return server->Waiting() == 1; });
  ASSERT_EQ(held.size(), 1u);
  server->Close();  // with the request suspended: the library must not be stopped with it so
  run_until(*loop, [&] { return counts->released == counts->admitted; });
  client.join();
  held[0](rdap_test::fake_result("abc.vorn"));  // after the close: nothing to answer, nothing freed twice
  server.reset();
  loop->run();
  EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_EQ(counts->admitted, 1);
  EXPECT_EQ(counts->released, 1);
}

TEST_F(Fixture, ALateAnswerReachesItsClientAndTheDrainStopsListening) {
  auto server = Start(true);
  const unsigned port = port_of(server->LocalAddress());
  std::string answer;
  std::thread client(
      [&] { answer = ask(port, "GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
  run_until(*loop, [&] { return server->Waiting() == 1; });
  server->StopListening();
  EXPECT_EQ(server->LocalAddress().ss_family, AF_UNSPEC);
  held[0](rdap_test::fake_result("abc.vorn"));
  EXPECT_EQ(server->Waiting(), 0u);
  run_until(*loop, [&] { return counts->answered == 1 && counts->released == 1; });
  client.join();
  EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn"), std::string::npos);
  // No longer listening: a new client is refused by the kernel.
  EXPECT_EQ(ask(port, "GET /help HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  server->Close();
  server.reset();
  loop->run();
}

TEST_F(Fixture, EveryAdmittedConnectionIsReleasedOnce) {
  auto server = Start(false);
  const unsigned port = port_of(server->LocalAddress());
  std::vector<std::string> answers(8);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] {
      const char* path = i % 2 ? "/domain/sync.vorn" : "/domain/nosuch.vorn";
      answers[i] = ask(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    });
  }
  run_until(*loop, [&] { return counts->released == static_cast<int>(answers.size()); });
  for (auto& client : clients) client.join();
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_NE(answers[i].find(i % 2 ? "200 OK" : "404 Not Found"), std::string::npos) << answers[i];
  EXPECT_EQ(counts->admitted, static_cast<int>(answers.size()));
  EXPECT_EQ(counts->lookups, static_cast<int>(answers.size()));
  server->Close();
  server.reset();
  loop->run();
}

TEST_F(Fixture, ConnectionsEndedAtTheCapAreReleasedOnce) {
  RdapLimits limits;
  limits.maxConnections = 2;
  auto server = Start(false, limits);
  const unsigned port = port_of(server->LocalAddress());
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    fds.push_back(fd);
  }
  int turns = 0;
  run_until(*loop, [&] { return ++turns > 100; });  // every connect taken, the oldest ended
  EXPECT_EQ(counts->admitted, 5);
  EXPECT_LE(server->Open(), 2u);
  EXPECT_EQ(counts->released + static_cast<int>(server->Open()), 5);
  for (int fd : fds) ::close(fd);
  run_until(*loop, [&] { return counts->released == counts->admitted; });
  EXPECT_EQ(counts->released, 5);
  server->Close();
  server.reset();
  loop->run();
}

TEST_F(Fixture, AtTheCapTheOldestIdleConnectionMakesRoom) {
  RdapLimits limits;
  limits.maxConnections = 4;
  limits.crowdedShare = 10;  // no crowding: only the eviction at the cap
  auto server = Start(false, limits);
  const unsigned port = port_of(server->LocalAddress());
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    idle.push_back(fd);
  }
  // Every one is taken in turn, each ending the oldest: the kernel's queue
  // empties, and a client with a question comes in after them and is served.
  run_until(*loop, [&] { return counts->admitted == 10; });
  EXPECT_LE(server->Open(), 4u);
  std::string answer;
  const auto start = std::chrono::steady_clock::now();
  std::thread client([&] { answer = ask(port, "GET /help HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
  run_until(*loop, [&] { return counts->answered == 1; });
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(answer.find("200 OK"), std::string::npos);
  // Reaching the cap makes room at once, so that the library keeps taking
  // connections: every one from the fourth on ended one, the asking one too.
  EXPECT_EQ(server->Evicted(), 8u);
  for (int fd : idle) ::close(fd);
  run_until(*loop, [&] { return counts->released == counts->admitted; });
  EXPECT_EQ(counts->released, 11);
  server->Close();
  server.reset();
  loop->run();
}

// Room at the total cap: a connection whose request waits for its lookup
// is never the one ended; the oldest idle one is, and its place is left
// once (when the library has closed it).
TEST_F(Fixture, RoomAtTheTotalCapIsMadeByAnIdleConnectionNotAWaitingOne) {
  auto server = Start(true);
  const unsigned port = port_of(server->LocalAddress());
  std::string waiting;
  std::thread asker(
      [&] { waiting = ask(port, "GET /domain/abc.vorn HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
  run_until(*loop, [&] { return server->Waiting() == 1; });
  const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  run_until(*loop, [&] { return counts->admitted == 2; });
  // The waiting one came in first (id 1), the idle one second (id 2).
  ASSERT_EQ(server->RoomMaker(), std::optional<std::uint64_t>(2));
  server->MakeRoom(2);
  server->MakeRoom(1);  // waiting: not ended
  EXPECT_EQ(server->RoomMaker(), std::nullopt);
  run_until(*loop, [&] { return counts->released == 1; });
  char byte;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);  // ended
  ::close(idle);
  EXPECT_EQ(server->Waiting(), 1u);
  held[0](rdap_test::fake_result("abc.vorn"));
  run_until(*loop, [&] { return counts->released == 2; });
  asker.join();
  EXPECT_NE(waiting.find("HTTP/1.1 200 OK"), std::string::npos) << waiting;
  EXPECT_EQ(server->Evicted(), 1u);
  server->Close();
  server.reset();
  loop->run();
}

TEST_F(Fixture, ACrowdOfIdleConnectionsGivesWaySoon) {
  RdapLimits limits;
  limits.maxConnections = 8;
  limits.crowdedShare = 0.5;
  limits.idleTimeout = std::chrono::seconds(60);
  limits.crowdedIdleTimeout = std::chrono::seconds(1);
  auto server = Start(false, limits);
  const unsigned port = port_of(server->LocalAddress());
  // Three idle keep-alive connections: not crowded, they stay.
  std::vector<int> idle;
  auto open_idle = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    idle.push_back(fd);
  };
  for (int i = 0; i < 3; ++i) open_idle();
  run_until(*loop, [&] { return server->Open() == 3; });
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::steady_clock::now() - start; };
  int turns = 0;
  run_until(*loop, [&] { return ++turns > 1200; });  // 1.2 s: past the crowded limit, not the idle one
  EXPECT_EQ(server->Open(), 3u);
  // The fourth makes a crowd: within about the crowded limit all four go.
  open_idle();
  run_until(*loop, [&] { return server->Open() == 0; });
  EXPECT_EQ(server->Open(), 0u);
  EXPECT_LT(since(), std::chrono::seconds(5));
  EXPECT_EQ(counts->released, 4);
  for (int fd : idle) ::close(fd);
  // A client with a question is served after it.
  std::string answer;
  std::thread client([&] { answer = ask(port, "GET /help HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
  run_until(*loop, [&] { return counts->answered == 1 && counts->released == 5; });
  client.join();
  EXPECT_NE(answer.find("200 OK"), std::string::npos);
  server->Close();
  server.reset();
  loop->run();
}

}  // namespace
}  // namespace rdap
