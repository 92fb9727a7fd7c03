#pragma once
// Standard output for the lines the server writes while serving ("lookup
// name : ", the statistics block), written without ever blocking the loop.
// On a pipe or a socket (a journal, a terminal multiplexer, a test) the
// descriptor is made non-blocking and what it does not take at once waits in
// a bounded LogBuffer, written as it becomes writable; past the bound lines
// are dropped and counted, and one line says how many. A regular file, a
// terminal or anything else is written directly, as it cannot hold the
// loop for long. Loop thread only.

#include <cstddef>
#include <memory>
#include <string_view>

#include "server/log_buffer.h"
#include "uvw/uvw.h"

class LogOutput {
 public:
  // 1 MiB: a few thousand lookup lines, seconds of a busy board's output,
  // held while the reader catches up.
  static constexpr std::size_t kDefaultBuffer = 1024 * 1024;

  // Writes to `fd`, which stays open and outlives this.
  LogOutput(uvw::Loop& loop, int fd, std::size_t maxBuffered);
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;
  ~LogOutput();

  // One line: `text` and a LF.
  void Line(std::string_view text);
  // Writes what is held, waiting for the descriptor as long as it takes,
  // and makes it blocking again. For the end of the process.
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
