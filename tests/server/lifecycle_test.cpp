// The real connection lifecycle on a real loop, with small limits, against a
// fake daemon: each time limit, cap and budget shows within a second.

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/name_key.h"
#include "daemon/owners.h"
#include "limits/limits.h"
#include "server/whois_server.h"
#include "support/fake_daemon.h"
#include "test_client.h"

using namespace std::chrono_literals;
using server_test::TestClient;
using Seen = TestClient::Seen;

namespace {

Limits small_limits() {
  Limits limits;
  // Long enough that a test thread held up on a loaded machine between its
  // connect and its line is not closed as idle; the idle limit's own test
  // sets it short.
  limits.idleLimit = 5s;
  limits.maxConnections = 10;
  limits.maxConnectionsPerAddress = 10;
  limits.writeLimit = 200ms;
  limits.lingerLimit = 300ms;
  limits.refusalLinger = 300ms;
  limits.drainLimit = 300ms;
  // Large answers below are made of large replies, each held about four times
  // over while it is composed.
  limits.maxReplyBytes = 64 * 1024 * 1024;
  limits.daemonMessageBytes = 65 * 1024 * 1024;
  limits.maxQueryBytes = 256 * 1024 * 1024;
  // The daemon may hold every request here at once (a held daemon must see
  // them all): its share, which starts at the floor, is tested on its own.
  limits.daemonConcurrencyFloor = 64;
  return limits;
}

std::string no_results(const std::string& name) { return "; no results for " + name; }

// The most a socket's send buffer grows to by itself (the third figure of
// tcp_wmem): what the kernel may take of an answer its client does not read.
std::size_t largest_send_buffer() {
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 0;
  if (!(wmem >> least >> initial >> most)) return 4 * 1024 * 1024;
  return most;
}

// The body of an owners reply whose one entry has a field of `size` bytes.
std::string big_reply(std::size_t size) {
  return R"({"entries":[{"f":")" + std::string(size, 'x') + R"(","type":1}]})";
}

// A fake daemon that answers every owners request "no records", or with the
// reply body `body` when set; with `hold` set it keeps requests unanswered.
class Daemon {
 public:
  Daemon()
      : endpoint(test_support::unique_endpoint()),
        fake(endpoint, [this](const test_support::DaemonRequest& request) { return Answer(request); }) {}

  std::string endpoint;
  std::atomic<bool> hold{false};
  std::atomic<int> delayMs{0};  // each reply waits this long

  void SetBody(std::string text) {
    std::lock_guard lock(mutex);
    body = std::move(text);
  }
  int Received() const { return fake.Received(); }

 private:
  std::vector<test_support::Frames> Answer(const test_support::DaemonRequest& request) {
    if (hold) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    std::lock_guard lock(mutex);
    return {test_support::reply_to(request, {"200", body})};
  }

  std::mutex mutex;
  std::string body = "{}";
  test_support::FakeDaemon fake;  // last: its thread starts once the rest is built
};

// Sends `signal` to the process from this client thread, which never takes
// it itself: the loop thread does, as it would in the service.
void send_signal(int signal) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  kill(getpid(), signal);
}

// Runs the server on this thread's loop while `clients` runs on another,
// then stops it (unless the clients signalled it themselves) and keeps its
// counters.
class Lifecycle : public ::testing::Test {
 protected:
  enum class Ending { stop_after, clients_signal };

  void Serve(const Limits& limits, const std::function<void(unsigned port)>& clients,
             Ending ending = Ending::stop_after) {
    const std::string& endpoint = otherDaemon.empty() ? daemon.endpoint : otherDaemon;
    auto server = std::make_shared<WhoisServer>(endpoint, std::make_pair("127.0.0.1", "0"), false, limits);
    server->AllowAnyFreePort();
    ASSERT_EQ(server->Listen(), 0);
    const unsigned port = server->Port();
    std::thread client([&] {
      clients(port);
      if (ending == Ending::stop_after) server->Stop();
    });
    server->Run();
    ranUntil = std::chrono::steady_clock::now();
    client.join();
    stats = server->Stats();
  }

  static void WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
  }

  Daemon daemon;
  std::string otherDaemon;  // when set, the server asks the daemon there instead
  ServerStats stats;
  std::chrono::steady_clock::time_point ranUntil;  // when Run returned
};

TEST_F(Lifecycle, IdleLimitClosesClientsThatSendNoLine) {
  Limits limits = small_limits();
  limits.idleLimit = 50ms;
  Serve(limits, [](unsigned port) {
    const auto start = std::chrono::steady_clock::now();
    TestClient silent("127.0.0.2", port);
    TestClient partial("127.0.0.3", port);
    partial.Send("abc.vo");
    for (TestClient* client : {&silent, &partial}) {
      const auto outcome = client->ReadToEnd(2s);
      EXPECT_EQ(outcome.last, Seen::end);
      EXPECT_EQ(outcome.bytes, "");
      EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    }
  });
  EXPECT_EQ(stats.closedIdle, 2u);
  EXPECT_EQ(stats.queries, 0u);
}

TEST_F(Lifecycle, AnswerIsFollowedByTheServersEndWhileTheClientStaysOpen) {
  Serve(small_limits(), [](unsigned port) {
    TestClient client("127.0.0.2", port);
    client.Send("abc.vorn\r\n");
    const auto outcome = client.ReadToEnd(2s);
    EXPECT_EQ(outcome.bytes, no_results("abc.vorn"));
    EXPECT_EQ(outcome.last, Seen::end);  // a FIN, not a reset, not a wait
    // Still held after the answer: what the client sends is read and dropped,
    // until the linger limit closes the connection.
    client.Send("more");
  });
  EXPECT_EQ(stats.queries, 1u);
  EXPECT_EQ(stats.answersNoResults, 1u);
  EXPECT_EQ(stats.openMost, 1u);
  EXPECT_EQ(stats.accepted, 1u);
  EXPECT_EQ(stats.answerTimes.Count(), 1u);
}

TEST_F(Lifecycle, LinesClosedWithoutAnswer) {
  Limits limits = small_limits();
  limits.idleLimit = 5s;
  limits.maxLine = 1000;
  Serve(limits, [](unsigned port) {
    const struct {
      const char* what;
      std::string bytes;
      bool shut;
    } cases[] = {
        {"empty line", "\r\n", false},
        {"line too long", std::string(1000, 'a'), false},
        {"end before the line", "abc", true},
    };
    for (const auto& c : cases) {
      TestClient client("127.0.0.2", port);
      client.Send(c.bytes);
      if (c.shut) client.ShutdownWrite();
      const auto outcome = client.ReadToEnd(2s);
      EXPECT_EQ(outcome.bytes, "") << c.what;
      EXPECT_NE(outcome.last, Seen::nothing) << c.what;
    }
  });
  EXPECT_EQ(stats.closedEmptyLine, 1u);
  EXPECT_EQ(stats.closedLineTooLong, 1u);
  EXPECT_EQ(stats.closedClientGone, 1u);
  EXPECT_EQ(stats.queries, 0u);
}

TEST_F(Lifecycle, AtTheCapTheLongestWaitingWithoutALineIsEvicted) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  Serve(limits, [this](unsigned port) {
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < 10; ++i) {
      waiting.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(10 + i), port));
      // Accepted in this order: the first is the one that waited longest.
      waiting.back()->Send("x");
      std::this_thread::sleep_for(5ms);
    }
    TestClient newcomer("127.0.0.2", port);
    newcomer.Send("abc.vorn\r\n");
    EXPECT_EQ(newcomer.ReadToEnd(2s).bytes, no_results("abc.vorn"));
    EXPECT_EQ(waiting[0]->ReadToEnd(1s).last, Seen::end);
    for (std::size_t i = 1; i < waiting.size(); ++i) {
      EXPECT_EQ(waiting[i]->ReadSome(20ms).seen, Seen::nothing) << i;
    }
    (void)daemon;
  });
  EXPECT_EQ(stats.closedEvicted, 1u);
  EXPECT_EQ(stats.answersNoResults, 1u);
}

TEST_F(Lifecycle, RefusalLines) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.maxConnectionsPerAddress = 3;
  Serve(limits, [this](unsigned port) {
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<TestClient>("127.0.0.5", port));
    {
      // Its own address is at its cap: refused, whatever others hold. It
      // sent its line and reads: it sees the refusal, then the end.
      TestClient over("127.0.0.5", port);
      over.Send("abc.vorn\r\n");
      const auto outcome = over.ReadToEnd(2s);
      EXPECT_EQ(outcome.bytes, "; too many connections from 127.0.0.5, try again later");
      EXPECT_EQ(outcome.last, Seen::end);
    }
    {
      // The others are still served.
      TestClient other("127.0.0.6", port);
      other.Send("abc.vorn\r\n");
      EXPECT_EQ(other.ReadToEnd(2s).bytes, no_results("abc.vorn"));
    }
    std::this_thread::sleep_for(50ms);  // its end seen, its slot free

    // At the cap in all with every connection waiting for the daemon:
    // nothing to evict.
    daemon.hold = true;
    const int before = daemon.Received();
    for (auto& client : held) client->Send("abc.vorn\r\n");
    for (int i = 0; i < 7; ++i) {
      held.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(20 + i), port));
      held.back()->Send("abc.vorn\r\n");
      // Its line read before the next arrives: no one left to evict.
      WaitFor([&] { return daemon.Received() == before + 4 + i; });
    }
    WaitFor([&] { return daemon.Received() == before + 10; });
    ASSERT_EQ(daemon.Received(), before + 10);
    TestClient late("127.0.0.7", port);
    late.Send("abc.vorn\r\n");
    const auto outcome = late.ReadToEnd(2s);
    EXPECT_EQ(outcome.bytes, "; too many connections, try again later");
    EXPECT_EQ(outcome.last, Seen::end);
  });
  EXPECT_EQ(stats.closedRefused, 2u);
  EXPECT_EQ(stats.closedEvicted, 0u);
  // Refused connections are accepted first; only the one answer is timed,
  // not the refusals.
  EXPECT_EQ(stats.accepted, 13u);
  EXPECT_EQ(stats.answerTimes.Count(), 1u);
}

TEST_F(Lifecycle, LineBudgetClosesTheLargestHolderFirst) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.maxPendingLineBytes = 128 * 1024;
  Serve(limits, [](unsigned port) {
    TestClient largest("127.0.0.2", port);
    largest.Send(std::string(60000, 'a'));
    std::this_thread::sleep_for(50ms);
    std::vector<std::unique_ptr<TestClient>> others;
    for (int i = 0; i < 3; ++i) {
      others.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(3 + i), port));
      others.back()->Send(std::string(25000, 'b'));
      std::this_thread::sleep_for(50ms);
    }
    const auto closed = largest.ReadToEnd(2s);
    EXPECT_EQ(closed.bytes, "");
    EXPECT_NE(closed.last, Seen::nothing);
    for (auto& client : others) {
      client->Send("\r\n");
      EXPECT_EQ(client->ReadToEnd(2s).bytes, no_results(std::string(25000, 'b')));
    }
    // One client's longest line stays allowed under the budget.
    TestClient longest("127.0.0.9", port);
    const std::string name(65535, 'c');
    longest.Send(name + "\n");
    EXPECT_EQ(longest.ReadToEnd(2s).bytes, no_results(name));
  });
  EXPECT_EQ(stats.closedLineTooLong, 1u);
  EXPECT_EQ(stats.answersNoResults, 4u);
}

// The line that passes the budget, when it is the largest, ends its own
// connection: no answer, no query; the other line is still read.
TEST_F(Lifecycle, TheLineThatPassesTheLineBudgetAsTheLargestEndsItsConnection) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  // A line's share is its buffer's capacity: from its length to almost
  // twice that when its reads come in pieces (each growth at least doubles
  // it), as the kernel splits them. With the small line under a quarter of
  // the budget, whatever the reads, the large one holds more than half of
  // the budget once it passes it, more than the small one can.
  limits.maxPendingLineBytes = 80 * 1024;
  Serve(limits, [](unsigned port) {
    TestClient small("127.0.0.2", port);
    small.Send(std::string(20000, 'a'));
    std::this_thread::sleep_for(50ms);
    TestClient large("127.0.0.3", port);
    large.Send(std::string(65000, 'b'));
    const auto closed = large.ReadToEnd(2s);
    EXPECT_EQ(closed.bytes, "");
    EXPECT_NE(closed.last, Seen::nothing);
    small.Send("\r\n");
    EXPECT_EQ(small.ReadToEnd(2s).bytes, no_results(std::string(20000, 'a')));
  });
  EXPECT_EQ(stats.closedLineTooLong, 1u);
  EXPECT_EQ(stats.queries, 1u);
  EXPECT_EQ(stats.openNow, 0u);
}

TEST_F(Lifecycle, NamesWaitingForTheDaemonStayInTheLineBudget) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.maxPendingLineBytes = 128 * 1024;
  daemon.hold = true;  // every query waits, its name held
  Serve(limits, [this](unsigned port) {
    TestClient first("127.0.0.2", port);
    first.Send(std::string(60000, 'a') + "\r\n");
    WaitFor([&] { return daemon.Received() == 1; });
    TestClient second("127.0.0.3", port);
    second.Send(std::string(50000, 'b') + "\r\n");
    WaitFor([&] { return daemon.Received() == 2; });
    // Past the budget only with both names counted: the longer goes.
    TestClient third("127.0.0.4", port);
    third.Send(std::string(25000, 'c'));
    const auto closed = first.ReadToEnd(2s);
    EXPECT_EQ(closed.bytes, "");
    EXPECT_NE(closed.last, Seen::nothing);
    EXPECT_EQ(second.ReadSome(200ms).seen, Seen::nothing);  // still waiting
  });
  EXPECT_EQ(stats.closedLineTooLong, 1u);
}

TEST_F(Lifecycle, AnswerBudgetClosesTheLargestHolderFirst) {
  Limits limits = small_limits();
  limits.writeLimit = 10s;  // far off: only the budget may close anyone here
  limits.maxPendingAnswerBytes = 8 * 1024 * 1024;
  // Larger than the socket buffers take, so each answer stays held.
  constexpr std::size_t whole = 6 * 1024 * 1024;  // the field alone
  daemon.SetBody(big_reply(whole));
  Serve(limits, [](unsigned port) {
    // Two clients that take next to nothing hold their answers: together
    // past the budget, so one of them is closed at once.
    TestClient first("127.0.0.2", port, 4096);
    first.Send("big.vorn\r\n");
    EXPECT_EQ(first.ReadSome(20s, 1).seen, Seen::data);
    TestClient second("127.0.0.3", port, 4096);
    second.Send("big.vorn\r\n");
    // Its answer has come (or it was closed for it) while the first still
    // holds its own: only then may the first be read.
    const auto head = second.ReadSome(20s, 1);
    std::size_t gotSecond = head.seen == Seen::data ? head.bytes.size() : 0;
    const std::size_t gotFirst = 1 + first.ReadToEnd(20s).bytes.size();
    if (head.seen == Seen::data) gotSecond += second.ReadToEnd(20s).bytes.size();
    // One was cut short; the one left under the budget got its whole answer.
    EXPECT_NE(gotFirst > whole, gotSecond > whole) << gotFirst << " " << gotSecond;
  });
  EXPECT_EQ(stats.closedWriteLimit, 1u);
  EXPECT_EQ(stats.answersRecords, 1u);
}

TEST_F(Lifecycle, WriteLimitTimesProgressNotTheWholeAnswer) {
  // More than the loopback socket buffers can take on both sides.
  const std::size_t size = 12 * 1024 * 1024;
  daemon.SetBody(big_reply(size));
  Serve(small_limits(), [size](unsigned port) {
    {
      // Never reads: closed once nothing moves for the write limit.
      TestClient stuck("127.0.0.2", port, 4096);
      stuck.Send("big.vorn\r\n");
      // The first byte shows the answer is being written (composing 12 MB
      // takes a while under a sanitizer); then it stops reading.
      EXPECT_EQ(stuck.ReadSome(20s, 1).seen, Seen::data);
      std::this_thread::sleep_for(1s);
    }
    // Reads steadily, far slower than the whole answer within the limit.
    TestClient slow("127.0.0.3", port, 65536);
    slow.Send("big.vorn\r\n");
    std::size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto read = slow.ReadSome(20s, 256 * 1024);
      if (read.seen != Seen::data) {
        EXPECT_EQ(read.seen, Seen::end);
        break;
      }
      got += read.bytes.size();
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_GT(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_GT(got, size);
  });
  EXPECT_EQ(stats.closedWriteLimit, 1u);
  EXPECT_EQ(stats.answersRecords, 1u);
}

TEST_F(Lifecycle, StoppedWithQueriesInFlightAndDestroyed) {
  // The server goes while the daemon holds every request: past the drain
  // they are dropped, and closing the daemon link must end their handlers
  // with no connection left to answer.
  daemon.hold = true;
  Serve(small_limits(), [this](unsigned port) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(2 + i), port));
      clients.back()->Send("abc.vorn\r\n");
    }
    WaitFor([&] { return daemon.Received() == 5; });
    EXPECT_EQ(daemon.Received(), 5);
  });
  EXPECT_EQ(stats.queries, 5u);
  EXPECT_EQ(stats.openNow, 0u);
  EXPECT_EQ(stats.answerTimes.Count(), 0u);  // none written
}

TEST_F(Lifecycle, QueriesOverTheRateAreRefusedWithoutAskingTheDaemon) {
  Limits limits = small_limits();
  limits.queryRate = 1;  // a token a second: none comes back within the test
  limits.queryBurst = 3;
  Serve(limits, [this](unsigned port) {
    for (int i = 0; i < 3; ++i) {
      TestClient client("127.0.0.2", port);
      client.Send("abc.vorn\r\n");
      EXPECT_EQ(client.ReadToEnd(2s).bytes, no_results("abc.vorn")) << i;
    }
    const int asked = daemon.Received();
    TestClient over("127.0.0.2", port);
    over.Send("abc.vorn\r\n");
    const auto outcome = over.ReadToEnd(2s);
    EXPECT_EQ(outcome.bytes, "; too many queries from 127.0.0.2, try again later");
    EXPECT_EQ(outcome.last, Seen::end);
    EXPECT_EQ(daemon.Received(), asked);
    // Another address has its own bucket.
    TestClient other("127.0.0.3", port);
    other.Send("abc.vorn\r\n");
    EXPECT_EQ(other.ReadToEnd(2s).bytes, no_results("abc.vorn"));
  });
  EXPECT_EQ(stats.queries, 5u);
  EXPECT_EQ(stats.queriesOverRate, 1u);
  EXPECT_EQ(stats.answersNoResults, 4u);
  // The refusal is no answer: not counted as one, nor timed.
  EXPECT_EQ(stats.answersRecords, 0u);
  EXPECT_EQ(stats.answerTimes.Count(), 4u);
}

// A client that ends its side once it has its answer is closed then, not at
// the linger limit: its address's slot is free for its next query at once.
TEST_F(Lifecycle, AClientEndingItsSideAfterItsAnswerFreesItsSlotAtOnce) {
  Limits limits = small_limits();
  limits.maxConnectionsPerAddress = 1;
  limits.lingerLimit = 10s;
  Serve(limits, [](unsigned port) {
    TestClient first("127.0.0.2", port);
    first.Send("abc.vorn\r\n");
    EXPECT_EQ(first.ReadToEnd(2s).bytes, no_results("abc.vorn"));
    first.ShutdownWrite();
    std::this_thread::sleep_for(100ms);
    TestClient next("127.0.0.2", port);
    next.Send("def.vorn\r\n");
    EXPECT_EQ(next.ReadToEnd(2s).bytes, no_results("def.vorn"));
  });
  EXPECT_EQ(stats.closedRefused, 0u);
  EXPECT_EQ(stats.answersNoResults, 2u);
}

TEST_F(Lifecycle, TheOtherFormsRequestIsChargedToTheSameBucket) {
  Limits limits = small_limits();
  limits.queryRate = 1;
  limits.queryBurst = 3;
  Serve(limits, [this](unsigned port) {
    // Two tokens: the name, then its UTF-8 form (unknown too).
    TestClient first("127.0.0.2", port);
    first.Send("xn--hllo-bpa.vorn\r\n");
    EXPECT_EQ(first.ReadToEnd(2s).bytes, no_results("xn--hllo-bpa.vorn"));
    EXPECT_EQ(daemon.Received(), 2);
    // One token left: the name alone is asked, and its answer stands.
    TestClient second("127.0.0.2", port);
    second.Send("xn--hllo-bpa.vorn\r\n");
    EXPECT_EQ(second.ReadToEnd(2s).bytes, no_results("xn--hllo-bpa.vorn"));
    EXPECT_EQ(daemon.Received(), 3);
    TestClient third("127.0.0.2", port);
    third.Send("xn--hllo-bpa.vorn\r\n");
    EXPECT_EQ(third.ReadToEnd(2s).bytes, "; too many queries from 127.0.0.2, try again later");
    EXPECT_EQ(daemon.Received(), 3);
  });
  EXPECT_EQ(stats.queriesOverRate, 1u);
}

TEST_F(Lifecycle, AtTheCapAnAnsweredClientLingeringGivesUpItsSlotFirst) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.lingerLimit = 10s;  // far off: only the cap may close them
  Serve(limits, [](unsigned port) {
    // One waits for its line; nine take their answers and stay open.
    TestClient waiting("127.0.0.30", port);
    waiting.Send("x");
    std::vector<std::unique_ptr<TestClient>> answered;
    for (int i = 0; i < 9; ++i) {
      answered.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(10 + i), port));
      answered.back()->Send("abc.vorn\r\n");
      EXPECT_EQ(answered.back()->ReadSome(2s).bytes, no_results("abc.vorn"));
    }
    std::this_thread::sleep_for(50ms);  // each has had its FIN: lingering
    // At the cap: the answered one that lingered longest goes, not the one
    // still waiting for its line.
    for (int round = 0; round < 2; ++round) {
      TestClient newcomer("127.0.0.2", port);
      newcomer.Send("abc.vorn\r\n");
      EXPECT_EQ(newcomer.ReadSome(2s).bytes, no_results("abc.vorn")) << round;
      std::this_thread::sleep_for(50ms);
    }
    // The one waiting for its line was left alone: its line still comes.
    EXPECT_EQ(waiting.ReadSome(50ms).seen, Seen::nothing);
    waiting.Send("abc.vorn\r\n");
    EXPECT_EQ(waiting.ReadToEnd(2s).bytes, no_results("xabc.vorn"));
  });
  EXPECT_EQ(stats.closedEvicted, 0u);
  EXPECT_EQ(stats.closedRefused, 0u);
  EXPECT_EQ(stats.answersNoResults, 12u);
}

TEST_F(Lifecycle, ConnectionsBeyondOneBatchAreTakenOnLaterTurns) {
  Limits limits = small_limits();
  limits.acceptBatch = 2;
  limits.maxConnections = 100;
  limits.maxConnectionsPerAddress = 100;
  Serve(limits, [](unsigned port) {
    // Forty connect at once, their lines sent before the server takes any.
    std::vector<std::unique_ptr<TestClient>> crowd;
    for (int i = 0; i < 40; ++i) {
      crowd.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(2 + i), port));
      crowd.back()->Send("abc.vorn\r\n");
    }
    for (auto& client : crowd) EXPECT_EQ(client->ReadToEnd(2s).bytes, no_results("abc.vorn"));
  });
  EXPECT_EQ(stats.answersNoResults, 40u);
  EXPECT_LE(stats.openMost, 40u);
}

// A slow reader's answer is not charged to the line budget: its name left
// the budget when the answer came, so another client's long partial line
// fits beside it and the reader gets its whole answer.
TEST_F(Lifecycle, ASlowReaderKeepsItsAnswerWhileAnotherLineArrives) {
  Limits limits = small_limits();
  // Far off: the reader may take many seconds under a sanitizer, and the
  // writer waits that long with its line unfinished.
  limits.idleLimit = 60s;
  limits.writeLimit = 60s;
  // Room for the writer's line as it grows, not for the reader's name too.
  limits.maxPendingLineBytes = 110 * 1024;
  const std::size_t size = 6 * 1024 * 1024;  // more than the socket buffers take
  daemon.SetBody(big_reply(size));
  Serve(limits, [size](unsigned port) {
    const std::string name(65000, 'r');
    TestClient reader("127.0.0.2", port, 4096);
    reader.Send(name + "\r\n");
    ASSERT_EQ(reader.ReadSome(20s, 1).seen, Seen::data);  // its answer is being written
    // With the reader's name still counted, these two would pass the budget.
    TestClient writer("127.0.0.3", port);
    writer.Send(std::string(50000, 'w'));
    std::this_thread::sleep_for(100ms);
    std::size_t got = 1;
    for (;;) {
      const auto read = reader.ReadSome(5s, 1024 * 1024);
      if (read.seen != Seen::data) {
        EXPECT_EQ(read.seen, Seen::end);
        break;
      }
      got += read.bytes.size();
    }
    EXPECT_GT(got, size);
    writer.Send("\r\n");
    EXPECT_EQ(writer.ReadToEnd(20s).bytes.substr(0, 17), "; entry 0 for www");
  });
  EXPECT_EQ(stats.closedLineTooLong, 0u);
  EXPECT_EQ(stats.answersRecords, 2u);
}

// How long a connection may stay after its answer, and after a refusal
// line: each its own limit. Seen by a client that keeps its side open and
// sends a byte now and then: once the server has closed, it is reset.
TEST_F(Lifecycle, LingerAfterAnAnswerAndAfterARefusalEachTheirOwn) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.lingerLimit = 800ms;
  limits.refusalLinger = 200ms;
  limits.maxConnectionsPerAddress = 1;
  Serve(limits, [](unsigned port) {
    const auto closedAfter = [](TestClient& client) {
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < 3s && client.Send("x")) {
        std::this_thread::sleep_for(10ms);
      }
      return std::chrono::steady_clock::now() - start;
    };
    TestClient answered("127.0.0.2", port);
    answered.Send("abc.vorn\r\n");
    EXPECT_EQ(answered.ReadSome(2s).bytes, no_results("abc.vorn"));
    TestClient refused("127.0.0.2", port);  // its address holds its one slot
    EXPECT_EQ(refused.ReadSome(2s).bytes, "; too many connections from 127.0.0.2, try again later");
    const auto refusedFor = closedAfter(refused);
    EXPECT_GE(refusedFor, 100ms);
    EXPECT_LT(refusedFor, 600ms);
    const auto answeredFor = closedAfter(answered);  // began about 200 ms after its answer
    EXPECT_GE(answeredFor, 400ms);
    EXPECT_LT(answeredFor, 1500ms);
  });
  EXPECT_EQ(stats.closedRefused, 1u);
}

// Refused clients being ended are bounded: with that many holding their
// refusal open, the next refused client is closed with no line.
TEST_F(Lifecycle, BeyondTheRefusedBeingEndedTheNextIsClosedWithoutALine) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.refusalLinger = 10s;  // the refused stay while the test looks
  limits.maxConnectionsPerAddress = 1;
  limits.maxRefusedConnections = 3;
  Serve(limits, [](unsigned port) {
    TestClient holder("127.0.0.2", port);
    holder.Send("x");
    std::vector<std::unique_ptr<TestClient>> refused;
    for (int i = 0; i < 3; ++i) {
      refused.push_back(std::make_unique<TestClient>("127.0.0.2", port));
      EXPECT_EQ(refused.back()->ReadSome(2s).bytes, "; too many connections from 127.0.0.2, try again later") << i;
    }
    TestClient next("127.0.0.2", port);
    const auto outcome = next.ReadToEnd(2s);
    EXPECT_EQ(outcome.bytes, "");
    EXPECT_NE(outcome.last, Seen::nothing);
  });
  EXPECT_EQ(stats.closedRefused, 4u);
}

// The answer budget counts each answer with the piece copied for writing:
// k answers that are not taken fit a budget of exactly k of them, and one
// byte less closes one. Each answer is larger than the kernel takes for a
// client that does not read, so that it is all still held; the clients have
// all the time they need to send their lines, whatever the machine's speed.
TEST_F(Lifecycle, AnswerBudgetReachedAtExactlyKAnswersWithTheirWriteCopy) {
  const std::size_t field = std::max<std::size_t>(6 * 1024 * 1024, largest_send_buffer() + 2 * 1024 * 1024);
  daemon.SetBody(big_reply(field));
  Limits roomy = small_limits();
  roomy.idleLimit = 60s;
  roomy.writeLimit = 60s;  // no close of its own while the test looks: only the budget's
  roomy.maxReplyBytes = std::max(roomy.maxReplyBytes, 2 * field);
  roomy.daemonMessageBytes = std::max(roomy.daemonMessageBytes, 2 * field);
  roomy.maxQueryBytes = std::max(roomy.maxQueryBytes, 16 * field);
  std::size_t answerSize = 0;
  Serve(roomy, [&answerSize](unsigned port) {
    TestClient measure("127.0.0.9", port);
    measure.Send("big.vorn\r\n");
    const auto outcome = measure.ReadToEnd(60s);
    EXPECT_EQ(outcome.last, Seen::end);
    answerSize = outcome.bytes.size();
  });
  ASSERT_EQ(stats.answersRecords, 1u) << "the measured answer was not whole";
  ASSERT_GT(answerSize, field);
  const std::size_t writeCopy = 64 * 1024;
  for (const std::size_t slack : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE("budget short by " + std::to_string(slack));
    Limits limits = roomy;
    limits.maxPendingAnswerBytes = 2 * (answerSize + writeCopy) - slack;
    Serve(limits, [](unsigned port) {
      TestClient first("127.0.0.2", port, 4096);
      first.Send("big.vorn\r\n");
      EXPECT_EQ(first.ReadSome(60s, 1).seen, Seen::data);
      TestClient second("127.0.0.3", port, 4096);
      second.Send("big.vorn\r\n");
      // Its answer has begun (written before the turn decides), or it was
      // closed for it.
      EXPECT_NE(second.ReadSome(60s, 1).seen, Seen::nothing);
      std::this_thread::sleep_for(100ms);
    });
    EXPECT_EQ(stats.queries, 2u);
    EXPECT_EQ(stats.closedIdle, 0u);
    EXPECT_EQ(stats.answersRecords, 0u) << "an answer was all taken by the kernel: both must be held";
    EXPECT_EQ(stats.closedWriteLimit, slack);
  }
}

// Once no connection owes an answer the drain is over, whatever is still
// open and however long the drain could last: an idle server, and one whose
// only client has its answer and keeps its side open, end at once.
TEST_F(Lifecycle, TheDrainEndsAsSoonAsNothingIsOwed) {
  for (const bool withLingering : {false, true}) {
    SCOPED_TRACE(withLingering ? "a client lingering" : "no client");
    Limits limits = small_limits();
    limits.drainLimit = 5s;
    limits.lingerLimit = 10s;
    std::chrono::steady_clock::time_point signalled;
    Serve(
        limits,
        [&](unsigned port) {
          TestClient lingering("127.0.0.2", port);
          if (withLingering) {
            lingering.Send("abc.vorn\r\n");
            EXPECT_EQ(lingering.ReadToEnd(2s).bytes, no_results("abc.vorn"));
          } else {
            lingering.Reset();
          }
          std::this_thread::sleep_for(50ms);
          signalled = std::chrono::steady_clock::now();
          send_signal(SIGTERM);
          WaitFor([&] { return std::chrono::steady_clock::now() - signalled > 1500ms; });
        },
        Ending::clients_signal);
    EXPECT_LT(ranUntil - signalled, 1s);
    EXPECT_EQ(stats.openNow, 0u);
  }
}

TEST_F(Lifecycle, OnSigtermQueriesInFlightAreAnsweredThenRunReturns) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.drainLimit = 3s;
  daemon.delayMs = 150;  // each reply comes well within the drain
  std::chrono::steady_clock::time_point signalled;
  Serve(
      limits,
      [&](unsigned port) {
        TestClient asked("127.0.0.2", port);
        asked.Send("abc.vorn\r\n");
        WaitFor([&] { return daemon.Received() == 1; });
        // Accepted, its line not yet sent: it may still deliver it.
        TestClient late("127.0.0.3", port);
        TestClient lingering("127.0.0.4", port);
        lingering.Send("def.vorn\r\n");
        EXPECT_EQ(lingering.ReadToEnd(2s).bytes, no_results("def.vorn"));  // then stays open
        WaitFor([&] { return daemon.Received() == 2; });
        signalled = std::chrono::steady_clock::now();
        send_signal(SIGTERM);
        std::this_thread::sleep_for(50ms);
        late.Send("ghi.vorn\r\n");
        EXPECT_EQ(asked.ReadToEnd(2s).bytes, no_results("abc.vorn"));
        EXPECT_EQ(late.ReadToEnd(2s).bytes, no_results("ghi.vorn"));
        // No longer accepting.
        TestClient refused("127.0.0.5", port);
        EXPECT_FALSE(refused.Connected());
      },
      Ending::clients_signal);
  EXPECT_EQ(stats.answersNoResults, 3u);
  EXPECT_EQ(stats.openNow, 0u);
  // Once nothing was owed, it ended without waiting out the drain.
  EXPECT_LT(ranUntil - signalled, 2s);
}

// At the drain limit a query still waiting is told the server is
// restarting, rather than closed without a word; a client that never sent
// its line gets nothing.
TEST_F(Lifecycle, OnSigtermAQueryNotAnsweredWithinTheDrainIsToldTheServerIsRestarting) {
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.drainLimit = 400ms;
  daemon.hold = true;
  std::chrono::steady_clock::time_point signalled;
  Serve(
      limits,
      [&](unsigned port) {
        TestClient asked("127.0.0.2", port);
        asked.Send("abc.vorn\r\n");
        TestClient silent("127.0.0.3", port);
        WaitFor([&] { return daemon.Received() == 1; });
        signalled = std::chrono::steady_clock::now();
        send_signal(SIGINT);
        const std::pair<TestClient*, std::string> told[] = {{&asked, "; the server is restarting, try again later"},
                                                            {&silent, ""}};
        for (const auto& [client, bytes] : told) {
          const auto outcome = client->ReadToEnd(3s);
          EXPECT_EQ(outcome.bytes, bytes);
          EXPECT_EQ(outcome.last, Seen::end);
          EXPECT_GE(std::chrono::steady_clock::now() - signalled, 350ms);
        }
      },
      Ending::clients_signal);
  EXPECT_EQ(stats.queries, 1u);
  EXPECT_EQ(stats.answersNoResults + stats.answersCannotFind, 0u);
  EXPECT_EQ(stats.openNow, 0u);
  EXPECT_GE(ranUntil - signalled, 350ms);
  EXPECT_LT(ranUntil - signalled, 3s);
}

TEST_F(Lifecycle, ASecondSignalEndsTheDrainAtOnce) {
  Limits limits = small_limits();
  limits.drainLimit = 20s;
  daemon.hold = true;
  std::chrono::steady_clock::time_point signalled;
  Serve(
      limits,
      [&](unsigned port) {
        TestClient asked("127.0.0.2", port);
        asked.Send("abc.vorn\r\n");
        WaitFor([&] { return daemon.Received() == 1; });
        signalled = std::chrono::steady_clock::now();
        send_signal(SIGTERM);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(asked.ReadSome(10ms).seen, Seen::nothing);  // still waiting within the drain
        send_signal(SIGTERM);
        const auto outcome = asked.ReadToEnd(5s);
        EXPECT_EQ(outcome.bytes, "");
        EXPECT_NE(outcome.last, Seen::nothing);
      },
      Ending::clients_signal);
  EXPECT_LT(ranUntil - signalled, 5s);
  EXPECT_EQ(stats.openNow, 0u);
}

// A daemon that holds every owners request until the test lets it go, then
// answers the oldest first with `body`, and remembers the order of the
// requests it was sent.
class GatedDaemon {
 public:
  explicit GatedDaemon(std::string body)
      : endpoint(test_support::unique_endpoint()),
        body(std::move(body)),
        fake(
            endpoint,
            [this](const test_support::DaemonRequest& request) {
              std::lock_guard lock(mutex);
              held.push_back(request);
              asked.push_back(request.parts.empty() ? "" : request.parts.front());
              mostHeld = std::max(mostHeld, held.size());
              return LetGo();
            },
            [this] {
              std::lock_guard lock(mutex);
              return LetGo();
            }) {}

  std::string endpoint;

  // `count` more replies may go.
  void Open(std::size_t count) {
    std::lock_guard lock(mutex);
    opened += count;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mutex);
    return asked;
  }
  std::size_t MostHeld() const {
    std::lock_guard lock(mutex);
    return mostHeld;
  }

 private:
  std::vector<test_support::Frames> LetGo() {  // with `mutex` held
    std::vector<test_support::Frames> replies;
    while (opened > 0 && !held.empty()) {
      replies.push_back(test_support::reply_to(held.front(), {"200", body}));
      held.erase(held.begin());
      --opened;
    }
    return replies;
  }

  const std::string body;
  mutable std::mutex mutex;
  std::vector<test_support::DaemonRequest> held;
  std::vector<std::string> asked;
  std::size_t opened = 0;
  std::size_t mostHeld = 0;
  test_support::FakeDaemon fake;  // last: its thread starts once the rest is built
};

// Past the query budget's room, owners requests wait in the daemon queue and
// go out later, by source in turns: the reply of one query teaches the
// budget what a reply costs (some 20 KiB, three times its 5 KB of text), so
// that within 64 KiB two are in flight; the rest wait, and each reply let go
// makes room for the next in turn.
TEST_F(Lifecycle, PastTheQueryBudgetOwnersRequestsWaitTheirTurnBySource) {
  GatedDaemon gated(big_reply(5000));
  otherDaemon = gated.endpoint;
  Limits limits = small_limits();
  limits.idleLimit = 10s;
  limits.maxQueryBytes = 64 * 1024;
  limits.minReplyEstimate = 0;  // the budget learns the replies' cost: three fit
  const auto request_of = [](const std::string& name) { return vornd::owners_request_body(crypto::name_hash(name)); };
  const std::vector<std::pair<std::string, std::string>> clients = {
      {"127.0.0.10", "a1.vorn"}, {"127.0.0.10", "a2.vorn"}, {"127.0.0.10", "a3.vorn"},
      {"127.0.0.10", "a4.vorn"}, {"127.0.0.10", "a5.vorn"}, {"127.0.0.10", "a6.vorn"},
      {"127.0.0.11", "b1.vorn"}, {"127.0.0.11", "b2.vorn"}, {"127.0.0.12", "c1.vorn"}};
  Serve(limits, [&](unsigned port) {
    {
      TestClient teacher("127.0.0.2", port);
      teacher.Send("teach.vorn\r\n");
      gated.Open(1);
      EXPECT_EQ(teacher.ReadToEnd(2s).bytes.size(),
                std::string("; entry 0 for teach.vorn\nf: \ntype: 1\n\n").size() + 5000);
    }
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (const auto& [source, name] : clients) {
      waiting.push_back(std::make_unique<TestClient>(source, port));
      waiting.back()->Send(name + "\r\n");
      // Each line read before the next: the order of their turns is known.
      WaitFor([&] { return gated.Asked().size() >= std::min<std::size_t>(3, waiting.size() + 1); });
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gated.Asked().size(), 3u);  // the teacher's, a1 and a2: the rest wait
    // One reply at a time: each frees the room for the next in turn.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      gated.Open(1);
      WaitFor([&] { return gated.Asked().size() >= std::min<std::size_t>(4 + i, clients.size() + 1); });
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const auto outcome = waiting[i]->ReadToEnd(2s);
      EXPECT_EQ(outcome.bytes.size(), std::string("; entry 0 for a1.vorn\nf: \ntype: 1\n\n").size() + 5000)
          << clients[i].second;
    }
  });
  // The first two of the crowd at once (nothing waited, there was room),
  // then a3, b1 and c1, each of which came to an empty line of its source:
  // a source with nothing waiting goes ahead of the backlogged. Then the
  // backlogged by what their replies cost so far (here, the gate's times),
  // each source's in the order they came.
  const std::vector<std::string> asked = gated.Asked();
  ASSERT_EQ(asked.size(), clients.size() + 1);
  std::vector<std::string> order;
  for (const std::string& body : asked) {
    order.push_back("?");
    if (body == request_of("teach.vorn")) order.back() = "teach";
    for (const auto& [source, name] : clients) {
      if (body == request_of(name)) order.back() = name.substr(0, 2);
    }
  }
  ASSERT_EQ(order.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
            (std::vector<std::string>{"teach", "a1", "a2", "a3", "b1", "c1"}));
  std::vector<std::string> backlogged(order.begin() + 6, order.end());
  std::erase(backlogged, "b2");
  EXPECT_EQ(backlogged, (std::vector<std::string>{"a4", "a5", "a6"})) << "b2 among them, once";
  EXPECT_LE(gated.MostHeld(), 3u);  // never more in flight than the room for them
  EXPECT_EQ(stats.answersRecords, 10u);
}

}  // namespace
