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
  AnswerCheck check = AnswerCheck::any();
  unsigned timeout_ms = 20000;
};

// Tallies the threads add to while they run; readable from any thread.
struct LoadCounters {
  std::atomic<std::uint64_t> ok{0};  // counted queries with the expected answer
  std::atomic<std::uint64_t> connect_errors{0};
  std::atomic<std::uint64_t> resets{0};
  std::atomic<std::uint64_t> timeouts{0};
  std::atomic<std::uint64_t> wrong_answers{0};
  std::atomic<std::uint64_t> other_errors{0};
  std::uint64_t failures() const {
    return connect_errors + resets + timeouts + wrong_answers + other_errors;
  }
};

// The switches the driving thread flips, and the run's shared tallies.
struct LoadControl {
  std::atomic<bool> counting{false};  // from the end of the warm-up
  std::atomic<bool> stopping{false};  // no new queries; open ones are dropped
  std::uint64_t count_limit = 0;      // stop by itself after this many ok queries
  std::atomic<std::uint64_t> stopped_ns{0};  // when count_limit was reached
  LoadCounters counters;
};

// Runs `clients` clients on `threads` threads until control.stopping, then
// returns the latencies (microseconds, connect to the server's close) of the
// counted queries that got the expected answer. Failures count whenever
// they happen, warm-up included.
std::vector<std::uint32_t> run_load(const QueryPlan& plan, unsigned clients, unsigned threads,
                                    LoadControl& control);
