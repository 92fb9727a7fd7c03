#pragma once
// The statistics block the server writes on SIGUSR1: its counters since
// start, the daemon link's request counts, resident memory and the time
// since start, as a few short lines an operator reads in the journal. Pure:
// the caller gathers the figures (on the loop thread, which owns the
// counters) and prints the text in one write, so no other log line can
// land inside the block.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "server/stats.h"

// Requests the daemon link has made since start, as the messaging library
// counts them.
struct DaemonRequestCounts {
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;    // refused, or the daemon not connected
  std::uint64_t timedOut = 0;  // no reply within the request time-out
};

struct StatsReportInput {
  ServerStats server;
  DaemonRequestCounts daemon;
  std::optional<std::uint64_t> residentBytes;  // none when it cannot be read
  std::chrono::seconds uptime{0};
};

// The block: lines each starting "stats: ", separated by LF, with no LF
// after the last one. Counts in decimal without separators, memory in KiB,
// the time since start as "Nd HH:MM:SS".
std::string stats_report(const StatsReportInput& input);
