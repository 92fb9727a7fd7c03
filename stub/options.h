#pragma once
// The command line of vornd-stub.

#include <string>
#include <vector>

#include "util/result.h"

namespace stub {

struct Options {
  std::string endpoint;     // -e: where the ROUTER binds
  std::string recordsPath;  // -f
  int delayMs = 0;          // -d: every reply waits this long
  int jitterMs = 0;         // -j: plus a random 0..jitterMs per reply
  int workMs = 0;           // -w: each request takes this long of the one thread, before the next is read
  bool silent = false;      // -s: read requests, never answer
  int duplicateEvery = 0;   // -D: answer every N-th request twice; 0: never
  int oversizeBytes = 0;    // -B: owners requests for unknown names get a body this long; 0: never
  bool quiet = false;       // -q: no per-request log line
  bool cache = false;       // -c: repeated requests answered from the answers kept
  bool help = false;        // -h
};

// `args` without the program name. Values may follow their letter directly
// ("-d200") or as the next argument; -e and -f are required unless -h. A
// command line that cannot be used gives one line saying why.
util::Result<Options> parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace stub
