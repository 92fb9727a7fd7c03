#pragma once
// Shared pieces of the client's tests: callbacks that record what they were
// given (and how often), a logger that keeps its lines, and a fixture that
// starts a fake daemon and a client connected to it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_daemon.h"
#include "kelnmq/kelnmq.h"

namespace kelnmq_test {

using namespace test_support;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for any wait in these tests, even under ThreadSanitizer.
inline constexpr std::chrono::milliseconds kPatience = 20s;

struct Outcome {
  int calls = 0;
  bool success = false;
  std::vector<std::string> parts;
  std::thread::id thread;
  Clock::time_point at;
};

// One slot per request; counting calls shows both "never" and "twice". The
// callbacks share the slots, so they may outlive this object.
class Outcomes {
 public:
  explicit Outcomes(std::size_t count) : state(std::make_shared<State>(count)) {}
  kelnmq::ReplyCallback For(std::size_t index);
  // True once every slot has been called at least once.
  bool WaitAll(std::chrono::milliseconds limit = kPatience);
  bool Wait(std::size_t index, std::chrono::milliseconds limit = kPatience);
  Outcome Get(std::size_t index);
  std::size_t Size() const { return state->slots.size(); }

 private:
  struct State {
    explicit State(std::size_t count) : slots(count) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> slots;
    std::size_t called = 0;
  };
  std::shared_ptr<State> state;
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
  bool Has(kelnmq::LogLevel level, std::string_view text);
  bool WaitFor(kelnmq::LogLevel level, std::string_view text, std::chrono::milliseconds limit = kPatience);
  std::vector<LogLine> Lines();

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LogLine> lines;
};

// Polls `done` until it holds or `limit` runs out; returns its last answer.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = kPatience) {
  Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ClientTest : public testing::Test {
 protected:
  // A client at level debug with this request time-out, connecting to
  // `endpoint`; waits for the connection when `waitConnected`.
  void StartClient(std::chrono::milliseconds requestTimeout, bool waitConnected = true,
                   std::chrono::milliseconds connectTimeout = 10s);
  void StartDaemon(DaemonHandler handler) { daemon = std::make_unique<FakeDaemon>(endpoint, std::move(handler)); }
  void Request(kelnmq::ReplyCallback callback, std::string body = "{}") {
    client->request(conn, "rpc.test", std::move(callback), std::move(body));
  }
  void TearDown() override {
    client.reset();
    daemon.reset();
  }

  std::string endpoint = unique_endpoint();
  LogCapture logs;
  std::unique_ptr<FakeDaemon> daemon;
  std::unique_ptr<kelnmq::KelnMQ> client;
  kelnmq::ConnectionID conn;
  std::atomic<int> connects{0};
  std::atomic<int> failures{0};
  bool callbacksOnIoThread = false;  // set before StartClient
};

}  // namespace kelnmq_test
