// uvw::PollHandle: readiness of a descriptor that something else reads and
// writes (uv_poll_t), such as a ZeroMQ socket's ZMQ_FD.
//
// All of Handle's rules hold (see uvw/handle.h). Made with
// loop.resource<PollHandle>(fd). Close the handle before the descriptor is
// closed: libuv may still be watching it.
#pragma once

#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

class PollHandle final : public Handle<PollHandle, uv_poll_t, PollEvent> {
 public:
  PollHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Publishes PollEvent whenever the descriptor is ready for one of `events`
  // (UV_READABLE, UV_WRITABLE, ...); a second start changes the events.
  int start(int events);
  int stop();

 private:
  friend class Handle;
  int Init(int fd) noexcept;
  static void OnPoll(uv_poll_t* handle, int status, int events);
};

}  // namespace uvw
