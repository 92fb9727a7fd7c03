// Prints the concurrency limit's value over time against models of the
// daemon, under scripted time, with what the clients got: the figures of
// how the limit behaves, not a test.
//
//   limit_trace

#include <algorithm>
#include <cstdio>
#include <string>

#include "daemon_sim.h"

namespace {

using namespace sim;

double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Samples every `every` until `dense`, then every `sparse` until `end`.
void trace(Run& run, Clock::time_point dense, Duration every, Clock::time_point end, Duration sparse) {
  std::printf("  t(ms)  limit  in-flight  waiting  best(ms)\n");
  std::size_t most = 0;
  const auto print = [&most](Clock::time_point at, const Run::Queue& queue) {
    most = std::max(most, queue.Limit());
    const auto best = queue.Concurrency().Best();
    std::printf("  %5.0f  %5zu  %9zu  %7zu  %8.2f\n", ms(at.time_since_epoch()), queue.Limit(), queue.InFlight(),
                queue.Waiting(), best ? ms(*best) : 0.0);
  };
  run.Until(dense, every, print);
  run.Until(end, sparse, print);
  std::printf("  limit: highest sampled %zu, at the end %zu\n", most, run.TheQueue().Limit());
}

void report(const char* what, const Group& group, Duration length) {
  const double seconds = std::chrono::duration<double>(length).count();
  std::printf("  %s: %zu queries (%.0f q/s), median %.1f ms, p99 %.1f ms, worst %.1f ms, %zu busy\n", what,
              group.queryTimes.size(), static_cast<double>(group.queryTimes.size()) / seconds,
              ms(quantile(group.queryTimes, 0.5)), ms(quantile(group.queryTimes, 0.99)),
              ms(quantile(group.queryTimes, 1.0)), group.busy);
}

DaemonQueueOptions defaults() { return DaemonQueueOptions{}; }

// The stand-in with -j 300 (each reply 0 to 300 ms at random, no queue): one
// client asks a query alone, then 64 clients ask 4 queries each, as the
// daemon-fault test does.
struct SpreadRun {
  std::size_t busy = 0;
  std::size_t answered = 0;
  std::size_t least = SIZE_MAX;  // the lowest limit once the crowd came
  std::size_t most = 0;
};
SpreadRun spreadRound(unsigned seed, bool print) {
  const Clock::time_point start{};
  Run run(spread(milliseconds(300), seed), defaults());
  const auto lone = run.Add({.queries = 1, .clients = 1, .requestsPerQuery = 2});
  const auto crowd =
      run.Add({.queries = 4, .clients = 64, .firstSource = 1, .requestsPerQuery = 2, .startAfter = milliseconds(700)});
  SpreadRun figures;
  const auto sample = [&](Clock::time_point at, const Run::Queue& queue) {
    if (at >= start + milliseconds(800)) {
      figures.least = std::min(figures.least, queue.Limit());
      figures.most = std::max(figures.most, queue.Limit());
    }
  };
  if (print) {
    trace(run, start + milliseconds(3000), milliseconds(100), start + milliseconds(8000), milliseconds(1000));
  } else {
    run.Until(start + milliseconds(8000), milliseconds(10), sample);
  }
  figures.busy = run.Groups(lone).busy + run.Groups(crowd).busy;
  figures.answered = run.Groups(lone).queryTimes.size() + run.Groups(crowd).queryTimes.size();
  return figures;
}

}  // namespace

int main() {
  const Clock::time_point start{};
  {
    std::printf(
        "saturating daemon (one thread, 1 ms a request): 250 sources x 8 clients asking a costly name,\n"
        "one client asking both.vorn (3 requests) one query at a time, 20 ms apart, from 0.5 s on\n");
    Run run(serial(milliseconds(1)), defaults());
    const auto crowd = run.Add({.clients = 2000, .firstSource = 1, .perSource = 8});
    const auto legit = run.Add({.clients = 1,
                                .firstSource = 0,
                                .requestsPerQuery = 3,
                                .think = milliseconds(20),
                                .startAfter = milliseconds(500)});
    trace(run, start + milliseconds(200), milliseconds(10), start + milliseconds(10000), milliseconds(500));
    report("crowd", run.Groups(crowd), milliseconds(10000));
    report("one-at-a-time client", run.Groups(legit), milliseconds(10000));
  }
  for (const int clients : {1, 64, 1000}) {
    std::printf(
        "\nslow, parallel daemon (every reply 50 ms, any number at once): %d clients asking both.vorn\n"
        "(3 requests a query: ideal %.0f q/s)\n",
        clients, clients / 0.150);
    Run run(parallel(milliseconds(50)), defaults());
    const auto group = run.Add({.clients = clients, .perSource = 1, .requestsPerQuery = 3});
    trace(run, start + milliseconds(600), milliseconds(50), start + milliseconds(10000), milliseconds(1000));
    report("clients", run.Groups(group), milliseconds(10000));
    const double ideal = clients / 0.150 * 10.0;  // over the 10 s
    std::printf("  share of ideal: %.3f\n", static_cast<double>(run.Groups(group).queryTimes.size()) / ideal);
  }
  {
    std::printf(
        "\nspread daemon (each reply 0 to 300 ms at random, any number at once): one client asks a query\n"
        "alone, then from 0.7 s 64 clients ask 4 queries each (2 requests a query), over 400 seeds\n");
    std::size_t rounds = 0, worst = 0, total = 0, atFloor = 0, worstSeed = 0;
    for (unsigned seed = 0; seed < 400; ++seed) {
      const SpreadRun figures = spreadRound(seed, false);
      if (figures.busy > 0) ++rounds;
      if (figures.busy > worst) worstSeed = seed;
      worst = std::max(worst, figures.busy);
      total += figures.busy;
      if (figures.least <= 2) ++atFloor;
    }
    std::printf("  rounds with busy queries: %zu of 400, busy in all %zu, most in one %zu (seed %zu)\n", rounds, total,
                worst, worstSeed);
    std::printf("  rounds whose limit came down to the floor once the crowd asked: %zu of 400\n", atFloor);
    std::printf("  seed %zu:\n", worstSeed);
    spreadRound(static_cast<unsigned>(worstSeed), true);
  }
  return 0;
}
