// whois-bench: load generator and probes for WHOIS servers on this machine.
// See bench_options.cpp for the command line and BENCHMARKS.md for its use.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/attack_probe.h"
#include "bench/bench_options.h"
#include "bench/idle_probe.h"
#include "bench/latency_stats.h"
#include "bench/load_run.h"
#include "bench/proc_status.h"
#include "bench/rpc_probe.h"
#include "bench/source_address.h"
#include "uvw/addr.h"

namespace {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are, CRLF included, for comparison with what the server
// sends.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns the options into the plan that every mode but rpc runs on. A host that is not numeric or a
// file that cannot be read is reported here and gives nullopt, which main turns into exit status
// 2.
std::optional<QueryPlan> make_plan(const BenchOptions& o) {
  QueryPlan plan;
  if (!uvw::make_address(o.host, o.port, plan.server)) {
    std::fprintf(stderr, "whois-bench: %s is not a numeric address\n", o.host.c_str());
    return std::nullopt;
  }
  plan.line = o.name + "\r\n";
  plan.timeoutMs = o.timeoutMs;
  plan.sources = o.sources ? o.sources : default_sources(o.mode == BenchMode::idle ? o.idleConnections : o.clients);
  // Only a load with no spread asked for is widened: 100 clients would get 7 addresses by default
  // and get 4000 here. An explicit number of sources is kept even when smaller.
  if (!o.sources && o.mode == BenchMode::load) plan.sources = std::max(plan.sources, kLoadSources);
  // The expected-answer file wins when both are given. With neither, plan.check keeps its default.
  const std::string& file = o.expectFile.empty() ? o.patternFile : o.expectFile;
  if (!file.empty()) {
    auto text = read_file(file);
    if (!text) {
      std::fprintf(stderr, "whois-bench: cannot read %s\n", file.c_str());
      return std::nullopt;
    }
    plan.check = o.expectFile.empty() ? AnswerCheck::Pattern(std::move(*text)) : AnswerCheck::Exact(std::move(*text));
  }
  return plan;
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Watches a running load from the main thread: progress lines, resident-size
// marks, and the end of the run.
class LoadWatch {
 public:
  LoadWatch(const BenchOptions& o, LoadControl& c) : options(o), control(c) {}

  void operator()() {
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmupSeconds));
    started = now_ns();
    control.counting = true;
    const auto until = started + static_cast<std::uint64_t>(options.durationSeconds * 1e9);
    std::uint64_t next_report = started + 1'000'000'000, last_ok = 0;
    while (!control.stopping) {
      std::this_thread::sleep_for(20ms);
      const auto now = now_ns();
      const auto ok = control.counters.ok.load();
      if (options.serverPid && rssMark < 0 && ok >= options.rssMark)
        rssMark = resident_kib(options.serverPid).value_or(-1);
      if (options.count == 0 && now >= until) {
        control.stoppedNs = now;
        control.stopping = true;
      }
      if (options.progress && now >= next_report) {
        std::fprintf(stderr, "[%s] %4.0fs  %8.0f q/s  ok %llu  failed %llu\n", options.label.c_str(),
                     (now - started) / 1e9, static_cast<double>(ok - last_ok), static_cast<unsigned long long>(ok),
                     static_cast<unsigned long long>(control.counters.Failures()));
        last_ok = ok;
        next_report += 1'000'000'000;
      }
    }
  }

  // Meaningful only after the watcher has been joined, since that thread writes started.
  double ElapsedSeconds() const { return (control.stoppedNs - started) / 1e9; }
  long RssMark() const { return rssMark; }

 private:
  const BenchOptions& options;
  LoadControl& control;
  std::uint64_t started = 0;
  long rssMark = -1;
};

// Runs the load with a watcher thread beside it, then prints one JSON line. Returns 1 if any query
// failed, 0 otherwise.
int run_load_mode(const BenchOptions& o, const QueryPlan& plan) {
  raise_open_files_limit();
  LoadControl control;
  control.countLimit = o.count;
  LoadWatch watch(o, control);
  // Passed by reference because std::thread copies its callable: the start time and resident mark
  // must land in this object, which is read after the join.
  std::thread watcher(std::ref(watch));
  auto us = run_load(plan, o.clients, o.threads, control);
  watcher.join();
  // Read once the load is over; -1 stands for no server pid or an unreadable status.
  const long rss_end = o.serverPid ? resident_kib(o.serverPid).value_or(-1) : -1;
  const LatencySummary s = summarize_latencies(us);
  const auto& c = control.counters;
  const double elapsed = watch.ElapsedSeconds();
  std::printf(
      "{\"label\":\"%s\",\"mode\":\"load\",\"clients\":%u,\"threads\":%u,\"seconds\":%.3f,\"queries\":%llu,"
      "\"qps\":%.1f,\"p50_ms\":%.3f,\"p90_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f,\"connect_errors\":%llu,"
      "\"resets\":%llu,\"timeouts\":%llu,\"wrong_answers\":%llu,\"other_errors\":%llu,\"rss_mark_kib\":%ld,"
      "\"rss_end_kib\":%ld}\n",
      o.label.c_str(), o.clients, o.threads, elapsed, static_cast<unsigned long long>(s.count),
      elapsed > 0 ? s.count / elapsed : 0.0, s.p50Ms, s.p90Ms, s.p99Ms, s.maxMs,
      static_cast<unsigned long long>(c.connectErrors.load()), static_cast<unsigned long long>(c.resets.load()),
      static_cast<unsigned long long>(c.timeouts.load()), static_cast<unsigned long long>(c.wrongAnswers.load()),
      static_cast<unsigned long long>(c.otherErrors.load()), watch.RssMark(), rss_end);
  std::fflush(stdout);
  return c.Failures() == 0 ? 0 : 1;
}

int run_attack_mode(const BenchOptions& o, const QueryPlan& legit) {
  AttackRun run;
  run.attack.server = legit.server;
  run.attack.kind = o.attack;
  run.attack.connections = o.clients;
  run.attack.sources = o.sources ? o.sources : default_sources(o.clients);
  run.attack.line = (o.attack == AttackKind::longname ? std::string(kLongName, 'n') : o.attackName) + "\r\n";
  run.attack.maxConnects = o.count;
  run.legit = legit;
  run.legitSource = *loopback_source(o.legitSource);
  run.seconds = o.durationSeconds;
  run.afterSeconds = o.afterSeconds;
  run.server = o.serverPid;
  run.label = o.label;
  return run_attack_probe(run);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto options = parse_bench_options(argc, argv);
  if (!options) return 2;
  const BenchOptions& o = *options;
  if (o.mode == BenchMode::rpc) return run_rpc_probe(o.endpoint, o.name, o.count, o.label);
  auto plan = make_plan(o);
  if (!plan) return 2;
  switch (o.mode) {
    case BenchMode::fetch:
      return fetch_answer(*plan);
    case BenchMode::idle:
      return run_idle_probe(*plan, o.idleConnections, o.serverPid, o.label);
    case BenchMode::attack:
      return run_attack_mode(o, *plan);
    default:
      return run_load_mode(o, *plan);
  }
}
