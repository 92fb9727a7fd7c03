#pragma once
// The statistics block the server writes on SIGUSR1: its counters since
// start, the daemon link's state and request counts, resident memory and the
// time since start, as a few lines of under 100 columns that an operator
// reads in the journal. Pure: the caller gathers the figures (on the loop
// thread, which owns the counters) and prints the text in one write, so no
// other log line can land inside the block.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ops/stats.h"
#include "util/link_counters.h"

// The daemon's share now: requests it may be given at once (the adaptive
// limit), those it holds, and those waiting for their turn.
struct DaemonShare {
  std::uint64_t limit = 0;
  std::uint64_t inFlight = 0;
  std::uint64_t waiting = 0;
};

struct StatsReportInput {
  ServerStats server;
  util::LinkCounters daemon;
  DaemonShare share;
  std::optional<std::uint64_t> residentBytes;  // none when it cannot be read
  std::chrono::seconds uptime{0};
  // The HTTP front end serves: its two lines close the block.
  bool rdap = false;
};

// The block: lines each starting "stats: " (two more, the last, when the HTTP
// front end serves), separated by LF, with no LF
// after the last one. Counts in decimal without separators, memory in KiB,
// the time since start as "Nd HH:MM:SS", answer times to three figures in
// ms or s.
std::string stats_report(const StatsReportInput& input);

// A duration as the block shows it: "0.000 ms" and "0.690 ms" below 1 ms,
// then three figures, "1.53 ms", "153 ms", "1.53 s", and whole seconds from
// 1000 s.
std::string duration_text(std::chrono::nanoseconds time);
