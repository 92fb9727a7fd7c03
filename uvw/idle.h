// uvw::IdleHandle: runs once every turn of the loop while started, and
// while it is started the loop polls for I/O without waiting (uv_idle_t).
// For work that must go on in the next turn, after every socket has been
// polled once more.
//
// All of Handle's rules hold (see uvw/handle.h).
#pragma once

#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

struct IdleEvent {};  // a turn of the loop, before it polls for I/O

class IdleHandle final : public Handle<IdleHandle, uv_idle_t, IdleEvent> {
 public:
  IdleHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Publishes IdleEvent once every turn from now on.
  int start();
  int stop();

 private:
  friend class Handle;
  int Init() noexcept;
  static void OnIdle(uv_idle_t* handle);
};

}  // namespace uvw
