/*
 * Passes a message on, with its source path shortened, if a logger is set and the level allows it.
 */
#include "kelnmq/log.h"

#include <cstring>

namespace kelnmq {

const char* short_file(const char* path) {
  const char* found = path;
  // Keeps the last match: "/kelnmq/build/kelnmq/log.cpp" gives "kelnmq/log.cpp". Without a match
  // the whole path is returned.
  for (const char* at = std::strstr(path, "kelnmq/"); at; at = std::strstr(at + 1, "kelnmq/")) found = at;
  return found;
}

Log::Log(Logger logger, LogLevel level) : logger(std::move(logger)), maxLevel(static_cast<int>(level)) {}

void Log::SetLevel(LogLevel level) { maxLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

bool Log::Enabled(LogLevel level) const {
  return logger && static_cast<int>(level) <= maxLevel.load(std::memory_order_relaxed);
}

void Log::Write(LogLevel level, std::string message, const char* file, int line) const {
  if (Enabled(level)) logger(level, short_file(file), line, std::move(message));
}

}  // namespace kelnmq
