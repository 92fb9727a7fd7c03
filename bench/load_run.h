#pragma once
// The closed-loop load: each client connects, sends its line, reads until the
// server closes, checks the answer and starts again at once. Clients are
// spread over threads that each run their own libuv loop.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "bench/answer_check.h"

// What every query of a run does.
struct QueryPlan {
  sockaddr_storage server{};
  std::string line;  // sent as it is, e.g. "both.vorn\r\n"
  AnswerCheck check = AnswerCheck::Any();
  unsigned timeoutMs = 20000;
  // Query k of client i connects from spread_source((i + k) % sources) (see
  // source_address.h): each client's queries go round the whole spread, so
  // that every address asks about the run's rate divided by `sources`.
  unsigned sources = 1;
};

// Tallies the threads add to while they run; readable from any thread.
struct LoadCounters {
  std::atomic<std::uint64_t> ok{0};  // counted queries with the expected answer
  std::atomic<std::uint64_t> connectErrors{0};
  std::atomic<std::uint64_t> resets{0};
  std::atomic<std::uint64_t> timeouts{0};
  std::atomic<std::uint64_t> wrongAnswers{0};
  std::atomic<std::uint64_t> otherErrors{0};
  std::uint64_t Failures() const { return connectErrors + resets + timeouts + wrongAnswers + otherErrors; }
};

// The switches the driving thread flips, and the run's shared tallies.
struct LoadControl {
  std::atomic<bool> counting{false};        // from the end of the warm-up
  std::atomic<bool> stopping{false};        // no new queries; open ones are dropped
  std::uint64_t countLimit = 0;             // stop by itself after this many ok queries
  std::atomic<std::uint64_t> stoppedNs{0};  // when countLimit was reached
  LoadCounters counters;
};

// Runs `clients` clients on `threads` threads until control.stopping, then
// returns the latencies (microseconds, connect to the server's close) of the
// counted queries that got the expected answer. Failures count whenever
// they happen, warm-up included.
std::vector<std::uint32_t> run_load(const QueryPlan& plan, unsigned clients, unsigned threads, LoadControl& control);
