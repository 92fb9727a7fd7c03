#include "ops/log_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Writes all of `text`, waiting as a blocking descriptor does.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader is gone: nothing more to do
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes `text` to a non-blocking `fd`, waiting for it to take more until
// `until`; what it has not taken by then is dropped.
void write_until(int fd, std::string_view text, std::chrono::steady_clock::time_point until) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left.count() <= 0) return;
    pollfd ready{fd, POLLOUT, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
  }
}

void set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

LogOutput::LogOutput(uvw::Loop& loop, int fd, std::size_t maxBuffered) : fd(fd), buffer(maxBuffered) {
  if (uv_guess_handle(fd) != UV_NAMED_PIPE) return;
  writable = loop.resource<uvw::PollHandle>(fd);
  if (!writable) return;
  writable->on<uvw::PollEvent>([this](uvw::PollEvent&, uvw::PollHandle&) { WriteSome(); });
  // A reader that has gone takes nothing more: what is held is dropped.
  writable->on<uvw::ErrorEvent>([this](uvw::ErrorEvent&, uvw::PollHandle& handle) {
    buffer.Written(buffer.Pending().size());
    handle.stop();
  });
  writable->unref();  // output alone never keeps the loop running
  buffered = true;
  set_blocking(fd, false);
}

LogOutput::~LogOutput() {
  Close();
  Flush();
}

void LogOutput::Line(std::string_view text) {
  if (!buffered) {
    std::string line(text);
    line.push_back('\n');
    write_all(fd, line);
    return;
  }
  const bool wasEmpty = buffer.Empty();
  if (!buffer.Add(text) || !wasEmpty) return;  // the poll writes it in turn
  WriteSome();
}

void LogOutput::WriteSome() {
  while (!buffer.Empty()) {
    const std::string_view pending = buffer.Pending();
    const ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n > 0) {
      buffer.Written(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (writable && !writable->closing() && !writable->active()) writable->start(UV_WRITABLE);
      return;
    }
    buffer.Written(pending.size());  // the reader is gone
  }
  if (writable && !writable->closing() && writable->active()) writable->stop();
}

void LogOutput::Flush() {
  if (!buffered) return;
  const auto until = std::chrono::steady_clock::now() + kFlushLimit;
  write_until(fd, buffer.Pending(), until);
  buffer.Written(buffer.Pending().size());
  if (const std::uint64_t dropped = buffer.TakeDropped()) {
    write_until(fd, LogBuffer::DroppedLine(dropped) + "\n", until);
  }
  // Closed: later lines are written directly, as to a file.
  buffered = writable && !writable->closing();
  if (!buffered) set_blocking(fd, true);
}

void LogOutput::Close() {
  if (writable) writable->close();
}
