#include "bench/rpc_probe.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/latency_stats.h"
#include "crypto/name_key.h"
#include "daemon/resolve.h"
#include "daemon/vmq.h"
#include "encoding/hex.h"
#include "uvw/loop.h"
#include "uvw/timer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kWarmupRequests = 200;
// Longer than any round trip: a daemon that never answers ends the probe.
constexpr std::chrono::milliseconds kRequestTimeout = 10s;
// As many replies held unread as requests could be in flight: no bound.
constexpr int kPipeMessages = 100000;

}  // namespace

// The daemon link on a libuv loop, as the server drives it: each reply's
// handler sends the next request. The link's handles do not keep the loop
// running, so a timer does until the last reply.
int run_rpc_probe(const std::string& endpoint, const std::string& name, unsigned long count, const std::string& label) {
  if (count == 0) count = 2000;
  std::shared_ptr<uvw::Loop> loop = uvw::Loop::create();
  VMQ vmq(*loop, endpoint, false, VMQOptions{kRequestTimeout, 0, kPipeMessages, 0ms, nullptr, nullptr});
  auto keepAlive = loop->resource<uvw::TimerHandle>();
  keepAlive->start(1h, 1h);

  const std::string body =
      vornd::resolve_request_body(encoding::to_hex(crypto::as_bytes(crypto::name_hash(name))), VNSType::vornnet);
  std::vector<std::uint32_t> us;
  unsigned long failures = 0, made = 0;
  std::function<void()> ask = [&] {
    const Clock::time_point started = Clock::now();
    const unsigned long index = made++;
    vmq.Ask(vornd::kResolveMethod, body, [&, started, index](Reply reply) {
      const auto took = Clock::now() - started;
      const bool ok = reply.Ok() && reply.Value().size() >= 2;
      if (!ok) ++failures;
      if (ok && index >= kWarmupRequests)
        us.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
      if (made < kWarmupRequests + count) {
        ask();
      } else {
        vmq.Close();
        keepAlive->close();
      }
    });
  };
  ask();
  loop->run();
  if (failures > kWarmupRequests + count / 2) std::fprintf(stderr, "whois-bench: cannot reach %s\n", endpoint.c_str());

  const LatencySummary s = summarize_latencies(us);
  std::printf(
      "{\"label\":\"%s\",\"mode\":\"rpc\",\"requests\":%llu,\"failures\":%lu,\"p50_ms\":%.3f,\"p90_ms\":%.3f,"
      "\"p99_ms\":%.3f,\"max_ms\":%.3f}\n",
      label.c_str(), static_cast<unsigned long long>(s.count), failures, s.p50Ms, s.p90Ms, s.p99Ms, s.maxMs);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
