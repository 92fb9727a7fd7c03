// MhdDriver on a real loop with a real daemon: a client that pipelines
// requests is served a few per run, and the loop turns (and polls) between
// runs; a resumed request is taken up in the next turn.
#include "http/mhd_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <microhttpd.h>

namespace {

using namespace std::chrono_literals;

struct Served {
  int answers = 0;  // in all
  int thisRun = 0;  // in the run going on
  int mostInARun = 0;
  MHD_Connection* suspended = nullptr;
};

MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*, const char*,
                  std::size_t*, void** context) {
  auto& served = *static_cast<Served*>(cls);
  if (*context == nullptr) {
    *context = &served;  // the headers are in; answer when the request is whole
    return MHD_YES;
  }
  if (std::strcmp(url, "/wait") == 0 && served.suspended == nullptr) {
    served.suspended = connection;
    MHD_suspend_connection(connection);
    return MHD_YES;
  }
  static char body[] = "ok\n";
  MHD_Response* response = MHD_create_response_from_buffer(3, body, MHD_RESPMEM_PERSISTENT);
  const MHD_Result queued = MHD_queue_response(connection, 200, response);
  MHD_destroy_response(response);
  ++served.answers;
  ++served.thisRun;
  return queued;
}

class MhdDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop = uvw::Loop::create();
    daemon = MHD_start_daemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &answer, &served,
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(64 * 1024), MHD_OPTION_END);
    ASSERT_NE(daemon, nullptr);
    auto started = http::MhdDriver::Start(loop, daemon, [this] {
      served.mostInARun = std::max(served.mostInARun, served.thisRun);
      served.thisRun = 0;
    });
    ASSERT_TRUE(started.Ok()) << started.Error();
    driver = std::move(started).Value();
    watchdog = loop->resource<uvw::TimerHandle>();
    watchdog->on<uvw::TimerEvent>([this](const uvw::TimerEvent&, uvw::TimerHandle&) {
      timedOut = true;
      loop->stop();
    });
    watchdog->start(10s, 0ms);
    turns = loop->resource<uvw::PrepareHandle>();
    turns->on<uvw::PrepareEvent>([this](const uvw::PrepareEvent&, uvw::PrepareHandle&) { ++turnCount; });
    turns->start();
  }

  void TearDown() override {
    if (client >= 0) ::close(client);
    driver->Close();
    watchdog->close();
    turns->close();
    if (served.suspended) MHD_resume_connection(served.suspended);
    MHD_stop_daemon(daemon);
    loop->run();
  }

  int Connect() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(info->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  }

  // Runs the loop until `answers` answers have reached the client.
  void ReadUntil(int answers) {
    auto reader = loop->resource<uvw::PollHandle>(client);
    reader->on<uvw::PollEvent>([&](const uvw::PollEvent&, uvw::PollHandle& handle) {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(client, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
      std::size_t count = 0;
      for (std::size_t at = received.find("HTTP/1.1 200"); at != std::string::npos;
           at = received.find("HTTP/1.1 200", at + 1))
        ++count;
      if (count >= static_cast<std::size_t>(answers)) {
        handle.close();
        loop->stop();
      }
    });
    reader->start(UV_READABLE);
    loop->run();
    if (!reader->closing()) reader->close();
  }

  std::shared_ptr<uvw::Loop> loop;
  MHD_Daemon* daemon = nullptr;
  std::unique_ptr<http::MhdDriver> driver;
  std::shared_ptr<uvw::TimerHandle> watchdog;
  std::shared_ptr<uvw::PrepareHandle> turns;
  Served served;
  int turnCount = 0;
  bool timedOut = false;
  int client = -1;
  std::string received;
};

TEST_F(MhdDriverTest, PipelinedRequestsAreServedAFewPerRunWhileTheLoopTurns) {
  constexpr int kRequests = 200;
  client = Connect();
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET /help HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(client, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  ReadUntil(kRequests);
  ASSERT_FALSE(timedOut) << served.answers << " answered";
  EXPECT_EQ(served.answers, kRequests);
  // Every request waiting in the library's buffer is one run's worth at
  // most a few; the loop polled between those runs.
  EXPECT_LE(served.mostInARun, 4);
  EXPECT_GE(turnCount, kRequests / 4);
  EXPECT_GE(driver->Runs(), static_cast<std::uint64_t>(kRequests / 4));
}

TEST_F(MhdDriverTest, AResumedRequestIsAnsweredWithoutWaitingForATimeOut) {
  client = Connect();
  const std::string request = "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  auto later = loop->resource<uvw::TimerHandle>();
  later->on<uvw::TimerEvent>([this](const uvw::TimerEvent&, uvw::TimerHandle& handle) {
    handle.close();
    if (served.suspended == nullptr) return;
    MHD_resume_connection(std::exchange(served.suspended, reinterpret_cast<MHD_Connection*>(1)));
    driver->RunSoon();
  });
  later->start(50ms, 0ms);
  const auto start = std::chrono::steady_clock::now();
  ReadUntil(1);
  served.suspended = nullptr;
  ASSERT_FALSE(timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
