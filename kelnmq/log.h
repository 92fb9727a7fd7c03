#pragma once
// The library's own messages: filtered by a level that may change at any time
// from any thread, then handed to the user's logger with a short file name.
// The logger is fixed at construction and the level is atomic, so every
// method may be called from any thread.

#include <atomic>
#include <string>

#include "kelnmq/kelnmq.h"

namespace kelnmq {

// The part of `path` from its last "kelnmq/" on, so that logs show
// "kelnmq/client.cpp" whatever folder the library was built in.
const char* short_file(const char* path);

class Log {
 public:
  Log(Logger logger, LogLevel level);

  void SetLevel(LogLevel level);
  // Whether a message at `level` would reach the logger; check it before
  // building an expensive message.
  bool Enabled(LogLevel level) const;
  // The defaults name the caller's file and line (builtins, as clang 14's
  // library lacks std::source_location).
  void Write(LogLevel level, std::string message, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) const;

 private:
  Logger logger;
  std::atomic<int> maxLevel;
};

}  // namespace kelnmq
