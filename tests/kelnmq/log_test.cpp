// The level names, the level filter, and what a log line carries.

#include <sstream>

#include "client_harness.h"

namespace kelnmq_test {
namespace {

TEST(LogLevelTest, StreamsItsName) {
  const std::pair<kelnmq::LogLevel, const char*> names[] = {
      {kelnmq::LogLevel::fatal, "fatal"}, {kelnmq::LogLevel::error, "error"}, {kelnmq::LogLevel::warn, "warn"},
      {kelnmq::LogLevel::info, "info"},   {kelnmq::LogLevel::debug, "debug"}, {kelnmq::LogLevel::trace, "trace"}};
  for (auto [level, name] : names) {
    std::ostringstream out;
    out << level;
    EXPECT_EQ(out.str(), name);
  }
}

// A stray message before each reply makes a debug line per request.
TEST_F(ClientTest, OnlyMessagesAtOrAboveTheLevelReachTheLogger) {
  StartDaemon([](const DaemonRequest& r) { return std::vector<Frames>{{r.identity, "JUNK"}, reply_to(r, {})}; });
  StartClient(10s);
  client->log_level(kelnmq::LogLevel::info);
  std::size_t before = logs.Lines().size();
  Outcomes quiet(driver, 1);
  Request(quiet.For(0));
  ASSERT_TRUE(quiet.WaitAll());
  for (std::size_t i = before; i < logs.Lines().size(); ++i)
    EXPECT_LE(logs.Lines()[i].level, kelnmq::LogLevel::info) << logs.Lines()[i].message;

  client->log_level(kelnmq::LogLevel::debug);
  Outcomes loud(driver, 1);
  Request(loud.For(0));
  ASSERT_TRUE(loud.WaitAll());
  EXPECT_TRUE(LogSoon(kelnmq::LogLevel::debug, "dropped a message of one frame"));
}

TEST_F(ClientTest, LinesNameAShortSourceFileAndALine) {
  StartDaemon(echo);
  StartClient(10s);
  client.reset();
  std::vector<LogLine> lines = logs.Lines();
  ASSERT_FALSE(lines.empty());
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.file.rfind("kelnmq/", 0), 0u) << line.file;
    EXPECT_NE(line.file.find(".cpp"), std::string::npos) << line.file;
    EXPECT_GT(line.line, 0);
  }
}

// With no logger, every message (here at level trace: connecting, the connect
// time-out, a failed request, stopping) is dropped and nothing else changes.
TEST(EmptyLoggerTest, IsAllowed) {
  PollDriver driver;
  Outcomes outcomes(driver, 2);
  {
    kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::trace, kLongWait);
    client.set_loop_driver(driver.Driver());
    driver.Drive(&client);
    client.start();
    kelnmq::ConnectionID conn = client.connect_remote(unique_endpoint(), nullptr, 10ms);
    // The first waits out the connect time-out, the second fails at once.
    client.request(conn, "rpc.test", outcomes.For(0), "{}");
    ASSERT_TRUE(outcomes.Wait(0));
    client.request(conn, "rpc.test", outcomes.For(1), "{}");
    ASSERT_TRUE(outcomes.WaitAll());
  }
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(outcomes.Get(i).calls, 1);
    EXPECT_FALSE(outcomes.Get(i).success);
  }
}

}  // namespace
}  // namespace kelnmq_test
