#pragma once
// Shared pieces of the client's tests: a small poll(2) loop that drives a
// client the way an event loop would, callbacks that record what they were
// given (and how often), a logger that keeps its lines, and a fixture that
// starts a fake daemon and a client connected to it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelnmq/kelnmq.h"
#include "support/fake_daemon.h"

namespace kelnmq_test {

using namespace test_support;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for any wait in these tests, even under ThreadSanitizer.
inline constexpr std::chrono::milliseconds kPatience = 20s;
// A request time-out that no test waits for.
inline constexpr std::chrono::milliseconds kLongWait = 60s;

// Drives one client: turns only when a watched descriptor is readable or the
// wake-up the client asked for is due, as a real loop would, so that a
// client relying on anything else stalls here too.
class PollDriver {
 public:
  kelnmq::LoopDriver Driver();
  void Drive(kelnmq::KelnMQ* target) { client = target; }

  // Turns until `done` holds (checked between turns) or `limit` passes.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);
  void RunFor(std::chrono::milliseconds time);

  const std::set<int>& Watched() const { return watched; }
  int Turns() const { return turns; }
  int Watches() const { return watches; }
  int Unwatches() const { return unwatches; }
  // An fd unwatched that was not watched, or watched twice.
  bool Mismatched() const { return mismatched; }

 private:
  // One wait of at most `most`, then a turn if something is due.
  void Step(std::chrono::milliseconds most);

  kelnmq::KelnMQ* client = nullptr;
  std::set<int> watched;
  std::optional<Clock::time_point> wakeAt;
  int turns = 0, watches = 0, unwatches = 0;
  bool mismatched = false;
};

struct Outcome {
  int calls = 0;
  bool success = false;
  std::vector<std::string> parts;  // a reply's
  std::optional<util::Kind> kind;  // a failure's
  std::string reason;              // a failure's
  std::thread::id thread;
  Clock::time_point at;
};

// One slot per request; counting calls shows both "never" and "twice". The
// callbacks share the slots, so they may outlive this object.
class Outcomes {
 public:
  Outcomes(PollDriver& driver, std::size_t count) : driver(driver), state(std::make_shared<State>(count)) {}
  kelnmq::ReplyCallback For(std::size_t index);
  // Drive until every slot has been called at least once.
  bool WaitAll(std::chrono::milliseconds limit = kPatience);
  bool Wait(std::size_t index, std::chrono::milliseconds limit = kPatience);
  bool AllCalled() const { return state->called == state->slots.size(); }
  const Outcome& Get(std::size_t index) const { return state->slots.at(index); }
  std::size_t Size() const { return state->slots.size(); }

 private:
  struct State {
    explicit State(std::size_t count) : slots(count) {}
    std::vector<Outcome> slots;
    std::size_t called = 0;
  };
  PollDriver& driver;
  std::shared_ptr<State> state;
};

// How often the daemon has seen each request body; the daemon's thread
// counts, the test's reads.
class SeenBodies {
 public:
  // Counts one more sight of `body`; returns how often it has been seen.
  int Count(const std::string& body) {
    std::lock_guard<std::mutex> hold(lock);
    return ++times[body];
  }
  int Times(const std::string& body) const {
    std::lock_guard<std::mutex> hold(lock);
    auto found = times.find(body);
    return found == times.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex lock;
  std::map<std::string, int> times;
};

struct LogLine {
  kelnmq::LogLevel level;
  std::string file;
  int line;
  std::string message;
};

class LogCapture {
 public:
  kelnmq::Logger Logger();
  bool Has(kelnmq::LogLevel level, std::string_view text) const { return Count(level, text) > 0; }
  int Count(kelnmq::LogLevel level, std::string_view text) const;
  const std::vector<LogLine>& Lines() const { return lines; }

 private:
  std::vector<LogLine> lines;
};

class ClientTest : public testing::Test {
 protected:
  // A client at level debug with this request time-out, connecting to
  // `endpoint`; waits for the connection when `waitConnected`.
  void StartClient(std::chrono::milliseconds requestTimeout, bool waitConnected = true,
                   std::chrono::milliseconds connectTimeout = 10s);
  // Sessions that came up are counted in `connects`, those that ended in
  // `sessionsEnded`.
  void StartDaemon(DaemonHandler handler) { daemon = std::make_unique<FakeDaemon>(endpoint, std::move(handler)); }
  void Request(kelnmq::ReplyCallback callback, std::string body = "{}") {
    client->request(conn, "rpc.test", std::move(callback), std::move(body));
  }
  bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    return driver.RunUntil(done, limit);
  }
  bool LogSoon(kelnmq::LogLevel level, std::string_view text) {
    return Eventually([&] { return logs.Has(level, text); });
  }
  void TearDown() override {
    client.reset();
    daemon.reset();
    EXPECT_FALSE(driver.Mismatched());
    EXPECT_TRUE(driver.Watched().empty());
  }

  std::string endpoint = unique_endpoint();
  PollDriver driver;
  LogCapture logs;
  std::unique_ptr<FakeDaemon> daemon;
  std::unique_ptr<kelnmq::KelnMQ> client;
  kelnmq::ConnectionID conn;
  int connects = 0;
  int sessionsEnded = 0;
  std::size_t maxMessageBytes = 0;             // set before StartClient
  int sendQueueLimit = 0;                      // likewise; 0: the default
  std::chrono::milliseconds reconnectWait{0};  // likewise
};

}  // namespace kelnmq_test
