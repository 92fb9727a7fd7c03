#include "bench/rpc_probe.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "bench/latency_stats.h"
#include "crypto/name_key.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "kelnmq/kelnmq.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long kWarmupRequests = 200;

// One reply handed from a worker thread to the waiting caller.
class ReplySlot {
 public:
  void Put(bool ok) {
    std::lock_guard lock(mutex);
    success = ok;
    done = true;
    ready.notify_one();
  }
  bool Take() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return done; });
    done = false;
    return success;
  }

 private:
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  bool success = false;
};

}  // namespace

int run_rpc_probe(const std::string& endpoint, const std::string& name, unsigned long count,
                  const std::string& label) {
  if (count == 0) count = 2000;
  kelnmq::KelnMQ client(
      [](kelnmq::LogLevel level, const char* file, int line, std::string message) {
        if (level <= kelnmq::LogLevel::warn) std::fprintf(stderr, "kelnmq %s:%d%s\n", file, line, message.c_str());
      },
      kelnmq::LogLevel::warn);
  client.start();
  ReplySlot slot;
  const auto conn = client.connect_remote(
      kelnmq::address(endpoint), [&slot](kelnmq::ConnectionID) { slot.Put(true); },
      [&slot](kelnmq::ConnectionID, std::string_view) { slot.Put(false); }, kelnmq::AuthLevel::none, 10000ms);
  if (!slot.Take()) {
    std::fprintf(stderr, "whois-bench: cannot connect to %s\n", endpoint.c_str());
    return 1;
  }
  const std::string body =
      rpc::resolve_request_body(encoding::to_hex(crypto::as_bytes(crypto::name_hash(name))), VNSType::vornnet);
  std::vector<std::uint32_t> us;
  unsigned long failures = 0;
  for (unsigned long i = 0; i < kWarmupRequests + count; ++i) {
    const auto started = std::chrono::steady_clock::now();
    client.request(
        conn, rpc::kResolveEndpoint,
        [&slot](bool success, std::vector<std::string> parts) { slot.Put(success && parts.size() >= 2); }, body);
    const bool ok = slot.Take();
    const auto took = std::chrono::steady_clock::now() - started;
    if (!ok) ++failures;
    if (ok && i >= kWarmupRequests) {
      us.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    }
  }
  const LatencySummary s = summarize_latencies(us);
  std::printf(
      "{\"label\":\"%s\",\"mode\":\"rpc\",\"requests\":%llu,\"failures\":%lu,\"p50_ms\":%.3f,\"p90_ms\":%.3f,"
      "\"p99_ms\":%.3f,\"max_ms\":%.3f}\n",
      label.c_str(), static_cast<unsigned long long>(s.count), failures, s.p50Ms, s.p90Ms, s.p99Ms, s.maxMs);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
