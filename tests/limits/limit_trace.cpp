// Prints the concurrency limit's value over time against models of the
// daemon, under scripted time, with what the clients got: the figures of
// how the limit behaves, not a test.
//
//   limit_trace

#include <cstdio>
#include <string>

#include "daemon_sim.h"

namespace {

using namespace sim;

double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Samples every `every` until `dense`, then every `sparse` until `end`.
void trace(Run& run, Clock::time_point dense, Duration every, Clock::time_point end, Duration sparse) {
  std::printf("  t(ms)  limit  in-flight  waiting  best(ms)\n");
  const auto print = [](Clock::time_point at, const Run::Queue& queue) {
    const auto best = queue.Concurrency().Best();
    std::printf("  %5.0f  %5zu  %9zu  %7zu  %8.2f\n", ms(at.time_since_epoch()), queue.Limit(), queue.InFlight(),
                queue.Waiting(), best ? ms(*best) : 0.0);
  };
  run.Until(dense, every, print);
  run.Until(end, sparse, print);
}

void report(const char* what, const Group& group, Duration length) {
  const double seconds = std::chrono::duration<double>(length).count();
  std::printf("  %s: %zu queries (%.0f q/s), median %.1f ms, p99 %.1f ms, worst %.1f ms, %zu busy\n", what,
              group.queryTimes.size(), static_cast<double>(group.queryTimes.size()) / seconds,
              ms(quantile(group.queryTimes, 0.5)), ms(quantile(group.queryTimes, 0.99)),
              ms(quantile(group.queryTimes, 1.0)), group.busy);
}

DaemonQueueOptions defaults() { return DaemonQueueOptions{}; }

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
  return 0;
}
