// Prints the client's figures against the fake daemon: round trips per
// second with many requests in flight, the latency of one request at a time,
// and C++ heap allocations per request on every thread but the daemon's (so
// the library's plus this program's own request body and callback; libzmq's
// mallocs are not counted). Not a test: it asserts nothing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "support/fake_daemon.h"
#include "kelnmq/kelnmq.h"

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

// Keeps `window` requests in flight until `total` have been answered.
double run(kelnmq::KelnMQ& client, kelnmq::ConnectionID conn, long total, long window, long& allocs) {
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<long> sent{0}, answered{0}, failed{0};
  const std::string body = R"({"name_hash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})";
  std::function<void()> send_one;
  send_one = [&] {
    client.request(conn, "rpc.vns_resolve", [&](bool success, std::vector<std::string>) {
      if (!success) ++failed;
      if (sent.fetch_add(1) < total - window) send_one();
      if (++answered == total) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }, body);
  };
  long before = allocations.load();
  Clock::time_point start = Clock::now();
  for (long i = 0; i < window; ++i) send_one();
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return answered.load() == total; });
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  allocs = allocations.load() - before;
  if (failed) std::printf("  (%ld requests failed)\n", failed.load());
  return seconds;
}

}  // namespace

int main() {
  std::string endpoint = test_support::unique_endpoint();
  test_support::FakeDaemon daemon(endpoint, [](const test_support::DaemonRequest& request) {
    daemonThread = true;
    return test_support::echo(request);
  });
  kelnmq::KelnMQ client(nullptr, kelnmq::LogLevel::warn);
  client.set_request_timeout(std::chrono::seconds(60));
  client.start();
  std::atomic<bool> up{false};
  kelnmq::ConnectionID conn = client.connect_remote(
      endpoint, [&up](kelnmq::ConnectionID) { up = true; }, nullptr, kelnmq::AuthLevel::none,
      std::chrono::seconds(10));
  while (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const long windows[] = {1, 16, 256, 4096};
  for (long window : windows) {
    long total = window == 1 ? 20000 : 200000;
    long allocs = 0;
    double seconds = run(client, conn, total, window, allocs);
    std::printf("in flight %5ld: %8.0f requests/s, %7.1f us per round trip, %.1f allocations per request\n", window,
                total / seconds, seconds * 1e6 / total * window, double(allocs) / total);
  }
}
