#include "bench/attack_probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/bench_options.h"
#include "bench/latency_stats.h"
#include "bench/proc_status.h"
#include "bench/single_query.h"
#include "bench/source_address.h"
#include "uvw/uvw.h"

namespace {

using namespace std::chrono_literals;

// Descriptors we need beyond the attackers': the legitimate client, the
// loops, standard streams, with room to spare.
constexpr long kSpareDescriptors = 64;
constexpr auto kSampleEvery = 100ms;

// The legitimate client's queries. Plain values: read after its thread ends.
struct LegitTally {
  std::uint64_t asked = 0;
  std::uint64_t answered = 0;  // with the expected answer
  std::uint64_t wrong = 0;     // an answer, but not the expected one
  // The server's answer when the daemon failed the request: what a daemon
  // sending oversized replies makes of the requests on its session.
  std::uint64_t cannotFind = 0;
  // The server's answer when a request waited past its bound for the daemon.
  std::uint64_t busy = 0;
  double worstMs = 0;  // of every query, answered or not
  std::vector<std::uint32_t> us;
};

// The legitimate client asks at most this often: 100 queries a second, the
// rate the server's query limit per address must always serve.
constexpr auto kLegitPace = std::chrono::milliseconds(10);

// Asks one query after another on its own loop until `stop` is set, each
// at least kLegitPace after the one before it began.
LegitTally run_legit_client(const QueryPlan& plan, const sockaddr_storage& source, const std::atomic<bool>& stop) {
  auto loop = uvw::Loop::create();
  LegitTally tally;
  auto pace = loop->resource<uvw::TimerHandle>();
  std::chrono::steady_clock::time_point began;
  std::function<void()> next = [&] {
    ++tally.asked;
    began = std::chrono::steady_clock::now();
    query_once(*loop, plan, source, [&](QueryResult r) {
      tally.worstMs = std::max(tally.worstMs, r.ms);
      if (r.answered && plan.check.Matches(r.answer)) {
        ++tally.answered;
        tally.us.push_back(static_cast<std::uint32_t>(r.ms * 1000));
      } else if (r.answered && r.answer.rfind("; cannot find info on ", 0) == 0) {
        ++tally.cannotFind;
      } else if (r.answered && r.answer == "; the name service is busy, try again later") {
        ++tally.busy;
      } else if (r.answered) {
        ++tally.wrong;
      }
      if (stop) {
        pace->close();
        return;
      }
      const auto wait = kLegitPace - (std::chrono::steady_clock::now() - began);
      pace->start(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(wait, decltype(wait)::zero())),
                  std::chrono::milliseconds(0));
    });
  };
  pace->on<uvw::TimerEvent>([&](uvw::TimerEvent&, uvw::TimerHandle&) { next(); });
  next();
  loop->run();
  return tally;
}

bool answered_once(const QueryPlan& plan, const sockaddr_storage& source) {
  auto loop = uvw::Loop::create();
  bool ok = false;
  query_once(*loop, plan, source, [&](QueryResult r) { ok = r.answered && plan.check.Matches(r.answer); });
  loop->run();
  return ok;
}

// The server's figures, sampled; peaks over every sample taken.
struct ServerWatch {
  pid_t pid;
  long rssPeak = -1;
  long fdsPeak = -1;

  void Sample() {
    rssPeak = std::max(rssPeak, resident_kib(pid).value_or(-1));
    fdsPeak = std::max(fdsPeak, open_descriptors(pid).value_or(-1));
  }
  void SampleFor(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      Sample();
      std::this_thread::sleep_for(kSampleEvery);
    }
  }
};

}  // namespace

int run_attack_probe(const AttackRun& run) {
  const long need = static_cast<long>(run.attack.connections) + kSpareDescriptors;
  if (raise_open_files_limit(need) < need) {
    std::fprintf(stderr, "whois-bench: %ld descriptors needed, the limit is lower\n", need);
    return 2;
  }
  const long rss_before = resident_kib(run.server).value_or(-1);
  const long fds_before = open_descriptors(run.server).value_or(-1);
  ServerWatch watch{run.server};

  std::atomic<bool> stop{false};
  AttackTally attack;
  LegitTally legit;
  std::thread attackers([&] { attack = run_attack(run.attack, stop); });
  std::thread client([&] { legit = run_legit_client(run.legit, run.legitSource, stop); });
  watch.SampleFor(run.seconds);
  const long rss_end = resident_kib(run.server).value_or(-1);
  const long fds_end = open_descriptors(run.server).value_or(-1);
  stop = true;
  attackers.join();
  client.join();

  watch.SampleFor(run.afterSeconds);
  const long rss_after = resident_kib(run.server).value_or(-1);
  const long fds_after = open_descriptors(run.server).value_or(-1);
  // VmHWM is synced from per-thread counters lazily: a sample may exceed it.
  const long rss_high_water = peak_resident_kib(run.server).value_or(-1);
  const bool answer_after = answered_once(run.legit, run.legitSource);

  const LatencySummary s = summarize_latencies(legit.us);
  std::printf(
      "{\"label\":\"%s\",\"mode\":\"attack\",\"attack\":\"%s\",\"connections\":%u,\"sources\":%u,\"seconds\":%.1f,"
      "\"attack_connects\":%llu,\"attack_connect_failures\":%llu,\"attack_dropped\":%llu,\"attack_refusals\":%llu,"
      "\"attack_open_at_end\":%llu,\"legit_asked\":%llu,\"legit_answered\":%llu,\"legit_wrong\":%llu,\"legit_cannot_"
      "find\":%llu,"
      "\"legit_p50_ms\":%.3f,\"legit_p99_ms\":%.3f,\"legit_worst_ms\":%.3f,\"rss_before_kib\":%ld,"
      "\"rss_peak_kib\":%ld,\"rss_sampled_peak_kib\":%ld,\"rss_end_kib\":%ld,\"rss_after_kib\":%ld,"
      "\"fds_before\":%ld,\"fds_peak\":%ld,\"fds_end\":%ld,\"fds_after\":%ld,\"after_seconds\":%.1f,"
      "\"answer_after_ok\":%s,\"attack_answered\":%llu,\"attack_over_rate\":%llu,\"legit_within_1s\":%llu,"
      "\"legit_within_2s\":%llu,\"legit_busy\":%llu}\n",
      run.label.c_str(), attack_kind_name(run.attack.kind), run.attack.connections, run.attack.sources, run.seconds,
      static_cast<unsigned long long>(attack.connects), static_cast<unsigned long long>(attack.connectErrors),
      static_cast<unsigned long long>(attack.dropped), static_cast<unsigned long long>(attack.refusals),
      static_cast<unsigned long long>(attack.openAtEnd), static_cast<unsigned long long>(legit.asked),
      static_cast<unsigned long long>(legit.answered), static_cast<unsigned long long>(legit.wrong),
      static_cast<unsigned long long>(legit.cannotFind), s.p50Ms, s.p99Ms, legit.worstMs, rss_before,
      std::max(rss_high_water, watch.rssPeak), watch.rssPeak, rss_end, rss_after, fds_before, watch.fdsPeak, fds_end,
      fds_after, run.afterSeconds, answer_after ? "true" : "false", static_cast<unsigned long long>(attack.answered),
      static_cast<unsigned long long>(attack.overRate),
      static_cast<unsigned long long>(
          std::count_if(legit.us.begin(), legit.us.end(), [](std::uint32_t us) { return us <= 1000000; })),
      static_cast<unsigned long long>(
          std::count_if(legit.us.begin(), legit.us.end(), [](std::uint32_t us) { return us <= 2000000; })),
      static_cast<unsigned long long>(legit.busy));
  std::fflush(stdout);
  return 0;
}
