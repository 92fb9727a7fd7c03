// uvw::TimerHandle: a one-shot or repeating timer (uv_timer_t).
//
// All of Handle's rules hold (see uvw/handle.h). Times count from the loop's
// cached time (Loop::now()).
#pragma once

#include <chrono>
#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

class TimerHandle final : public Handle<TimerHandle, uv_timer_t, TimerEvent> {
 public:
  TimerHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Publishes TimerEvent after timeout, then every repeat (0: once only).
  // Restarts the timer if it is already running.
  int start(std::chrono::milliseconds timeout, std::chrono::milliseconds repeat);
  int stop();
  // Restarts a repeating timer with its repeat as timeout; UV_EINVAL (and an
  // ErrorEvent) if it was never started.
  int again();

 private:
  friend class Handle;
  int Init() noexcept;
  static void OnTimer(uv_timer_t* timer);
};

}  // namespace uvw
