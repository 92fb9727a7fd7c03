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

constexpr unsigned long warmup_requests = 200;

// One reply handed from a worker thread to the waiting caller.
class ReplySlot {
 public:
  void put(bool success) {
    std::lock_guard lock(mutex_);
    success_ = success;
    done_ = true;
    ready_.notify_one();
  }
  bool take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    done_ = false;
    return success_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  bool success_ = false;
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
      kelnmq::address(endpoint), [&slot](kelnmq::ConnectionID) { slot.put(true); },
      [&slot](kelnmq::ConnectionID, std::string_view) { slot.put(false); }, kelnmq::AuthLevel::none, 10000ms);
  if (!slot.take()) {
    std::fprintf(stderr, "whois-bench: cannot connect to %s\n", endpoint.c_str());
    return 1;
  }
  const std::string body =
      rpc::resolve_request_body(encoding::to_hex(crypto::as_bytes(crypto::name_hash(name))), VNSType::vornnet);
  std::vector<std::uint32_t> us;
  unsigned long failures = 0;
  for (unsigned long i = 0; i < warmup_requests + count; ++i) {
    const auto started = std::chrono::steady_clock::now();
    client.request(
        conn, rpc::resolve_endpoint,
        [&slot](bool success, std::vector<std::string> parts) { slot.put(success && parts.size() >= 2); }, body);
    const bool ok = slot.take();
    const auto took = std::chrono::steady_clock::now() - started;
    if (!ok) ++failures;
    if (ok && i >= warmup_requests) {
      us.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    }
  }
  const LatencySummary s = summarize_latencies(us);
  std::printf(
      "{\"label\":\"%s\",\"mode\":\"rpc\",\"requests\":%llu,\"failures\":%lu,\"p50_ms\":%.3f,\"p90_ms\":%.3f,"
      "\"p99_ms\":%.3f,\"max_ms\":%.3f}\n",
      label.c_str(), static_cast<unsigned long long>(s.count), failures, s.p50_ms, s.p90_ms, s.p99_ms, s.max_ms);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
