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

// The daemon link since start, in the server's own terms (whatever the
// messaging library calls them).
struct DaemonFigures {
  bool connected = false;             // now
  std::uint64_t reconnections = 0;    // connections made again after a loss
  std::uint64_t oversizeReplies = 0;  // replies over the size bound, dropped
  std::uint64_t sent = 0;             // requests written to the daemon's socket
  // Requests that failed, by cause; together they may exceed `sent`, since
  // those with no connection were mostly never sent.
  std::uint64_t refused = 0;       // the daemon answered with an error
  std::uint64_t timedOut = 0;      // no reply (or no connection) in time
  std::uint64_t noConnection = 0;  // none to send on, or lost before the reply
  std::uint64_t resent = 0;        // sent once more after the session that carried them ended
  std::uint64_t tooLarge = 0;      // failed: their reply was over the transport bound
  // The daemon's share now: requests it may be given at once (the adaptive
  // limit), those it holds, and those waiting for their turn.
  std::uint64_t concurrencyLimit = 0;
  std::uint64_t inFlight = 0;
  std::uint64_t waiting = 0;
};

struct StatsReportInput {
  ServerStats server;
  DaemonFigures daemon;
  std::optional<std::uint64_t> residentBytes;  // none when it cannot be read
  std::chrono::seconds uptime{0};
};

// The block: lines each starting "stats: ", separated by LF, with no LF
// after the last one. Counts in decimal without separators, memory in KiB,
// the time since start as "Nd HH:MM:SS", answer times to three figures in
// ms or s.
std::string stats_report(const StatsReportInput& input);

// A duration as the block shows it: "0.000 ms" and "0.690 ms" below 1 ms,
// then three figures, "1.53 ms", "153 ms", "1.53 s", and whole seconds from
// 1000 s.
std::string duration_text(std::chrono::nanoseconds time);
