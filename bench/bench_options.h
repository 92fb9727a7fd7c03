#pragma once
// The command line of whois-bench.

#include <optional>
#include <string>

#include <sys/types.h>

#include "bench/attack_herd.h"

enum class BenchMode { load, rpc, idle, fetch, attack };

struct BenchOptions {
  BenchMode mode = BenchMode::load;
  std::string host = "127.0.0.1";
  unsigned port = 4343;
  std::string name = "both.vorn";
  unsigned clients = 1;
  unsigned threads = 1;
  double durationSeconds = 5;  // measured time, after the warm-up (load mode)
  double warmupSeconds = 1;    // queries before it are made but not counted
  unsigned long count = 0;     // if set: stop after this many counted queries
  unsigned timeoutMs = 20000;
  std::string expectFile;         // exact answer bytes
  std::string patternFile;        // answer pattern (see AnswerCheck::Pattern)
  pid_t serverPid = 0;            // if set: its resident size is reported
  unsigned long rssMark = 10000;  // ... after this many queries and at the end
  std::string endpoint;           // rpc mode: the daemon's ZeroMQ endpoint
  unsigned idleConnections = 10000;
  unsigned sources = 0;  // source addresses to spread clients over; 0: one per 16
  AttackKind attack = AttackKind::stuck;
  std::string attackName = "large.vorn";  // attack mode, unread: the name asked
  double afterSeconds = 10;               // attack mode: the wait before the figures "after"
  std::string legitSource = "127.0.0.2";  // attack mode: the legitimate client's address
  bool progress = true;
  std::string label;  // copied into the JSON line
};

// Parses argv; on a bad command line prints why and the usage on standard
// error and gives none.
std::optional<BenchOptions> parse_bench_options(int argc, char** argv);

// "stuck", "trickle" or "unread"; false for any other word.
bool parse_attack_kind(const std::string& word, AttackKind& kind);
// The word parse_attack_kind reads for `kind`.
const char* attack_kind_name(AttackKind kind);
