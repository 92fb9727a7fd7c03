#pragma once
// Standard output for the lines the server writes while serving ("lookup
// name : ", the statistics block), written without ever blocking the loop.
// On a pipe or a socket (a journal, a terminal multiplexer, a test) the
// descriptor is made non-blocking and what it does not take at once waits in
// a bounded LogBuffer, written as it becomes writable; past the bound lines
// are dropped and counted, and one line says how many. A regular file, a
// terminal or anything else is written directly, as it cannot hold the
// loop for long. Loop thread only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "ops/log_buffer.h"
#include "uvw/uvw.h"

class LogOutput {
 public:
  // 1 MiB: a few thousand lookup lines, seconds of a busy board's output,
  // held while the reader catches up.
  static constexpr std::size_t kDefaultBuffer = 1024 * 1024;
  // The longest the end of the process waits for standard output: as long
  // again as the drain of the queries in flight.
  static constexpr std::chrono::milliseconds kFlushLimit{2000};

  // Writes to `fd`, which stays open and outlives this.
  LogOutput(uvw::Loop& loop, int fd, std::size_t maxBuffered);
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;
  ~LogOutput();

  // One line: `text` and a LF.
  void Line(std::string_view text);
  // Writes what is held, waiting for the descriptor at most kFlushLimit in
  // all; what it has not taken by then is dropped. For the end of the
  // process: a reader that takes 2 KB a second must not hold a stop for the
  // minutes that 1 MiB would take.
  void Flush();
  // Stops watching the descriptor (its close completes when the loop next
  // runs); later lines wait for Flush.
  void Close();

 private:
  void WriteSome();

  int fd;
  bool buffered = false;  // a pipe or socket, made non-blocking
  LogBuffer buffer;
  std::shared_ptr<uvw::PollHandle> writable;  // watched while `buffer` holds text
};
