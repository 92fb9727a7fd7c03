// uvw::PollHandle: tells when a descriptor that is not a libuv stream can be
// written to (uv_poll_t), such as standard output on a pipe.
//
// All of Handle's rules hold (see uvw/handle.h). The descriptor stays the
// caller's: closing the handle does not close it.
#pragma once

#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

struct WritableEvent {};  // the descriptor can take bytes now

class PollHandle final : public Handle<PollHandle, uv_poll_t, WritableEvent> {
 public:
  PollHandle(Key, std::shared_ptr<Loop> loop, int fd) noexcept : Handle(std::move(loop)), fd(fd) {}

  // Publishes WritableEvent whenever the descriptor can be written to, until
  // stop(); an error on it publishes ErrorEvent.
  int startWritable();
  int stop();

 private:
  friend class Handle;
  int Init() noexcept;
  static void OnPoll(uv_poll_t* handle, int status, int events);

  int fd;
};

}  // namespace uvw
