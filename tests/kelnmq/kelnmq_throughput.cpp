// Prints the client's figures against the fake daemon: round trips per
// second with many requests in flight, the latency of one request at a time,
// and C++ heap allocations per request on every thread but the daemon's (so
// the library's plus this program's own request body and callback; libzmq's
// mallocs are not counted). The client is driven by a poll() loop on the
// main thread. Not a test: it asserts nothing.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include <poll.h>

#include "kelnmq/kelnmq.h"
#include "support/fake_daemon.h"

namespace {

std::atomic<long> allocations{0};
thread_local bool daemonThread = false;

}  // namespace

void* operator new(std::size_t size) {
  if (!daemonThread) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

// Turns the client whenever a descriptor is readable or its wake-up is due.
struct Driver {
  std::set<int> fds;
  std::optional<Clock::time_point> wakeAt;
  std::vector<pollfd> items;  // kept, so that a turn allocates nothing here

  kelnmq::LoopDriver Closures() {
    return {[this](int fd) { fds.insert(fd); }, [this](int fd) { fds.erase(fd); },
            [this](std::chrono::milliseconds delay) { wakeAt = Clock::now() + delay; }};
  }
  void Turn(kelnmq::KelnMQ& client) {
    items.clear();
    for (int fd : fds) items.push_back(pollfd{fd, POLLIN, 0});
    int wait = 100;
    if (wakeAt)
      wait = static_cast<int>(
          std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now()).count()));
    int ready = poll(items.data(), items.size(), wait);
    bool due = wakeAt && *wakeAt <= Clock::now();
    if (due) wakeAt.reset();
    if (ready > 0 || due) client.process();
  }
};

// Keeps `window` requests in flight until `total` have been answered.
double run(kelnmq::KelnMQ& client, Driver& driver, kelnmq::ConnectionID conn, long total, long window, long& allocs) {
  long sent = 0, answered = 0, failed = 0;
  const std::string body = R"({"name_hash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})";
  std::function<void()> send_one;
  send_one = [&] {
    ++sent;
    client.request(
        conn, "rpc.vns_resolve",
        [&](kelnmq::Reply reply) {
          if (!reply.Ok()) ++failed;
          ++answered;
          if (sent < total) send_one();
        },
        body);
  };
  long before = allocations.load();
  Clock::time_point start = Clock::now();
  for (long i = 0; i < window; ++i) send_one();
  while (answered < total) driver.Turn(client);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  allocs = allocations.load() - before;
  if (failed) std::printf("  (%ld requests failed)\n", failed);
  return seconds;
}

}  // namespace

int main() {
  std::string endpoint = test_support::unique_endpoint();
  test_support::FakeDaemon daemon(endpoint, [](const test_support::DaemonRequest& request) {
    daemonThread = true;
    return test_support::echo(request);
  });
  Driver driver;  // outlives the client, which unwatches as it goes
  kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::warn, std::chrono::seconds(60));
  client.set_loop_driver(driver.Closures());
  client.start();
  bool up = false;
  kelnmq::ConnectionID conn = client.connect_remote(
      endpoint, [&up](kelnmq::ConnectionID, bool) { up = true; }, std::chrono::seconds(10));
  while (!up) driver.Turn(client);

  const long windows[] = {1, 16, 256, 4096};
  for (long window : windows) {
    long total = window == 1 ? 20000 : 200000;
    long allocs = 0;
    double seconds = run(client, driver, conn, total, window, allocs);
    std::printf("in flight %5ld: %8.0f requests/s, %7.1f us per round trip, %.1f allocations per request\n", window,
                total / seconds, seconds * 1e6 / total * window, double(allocs) / total);
  }
}
