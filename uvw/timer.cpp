/*
 * Forwards timer calls to libuv, with Init's result returned unchecked, and turns each expiry into
 * a TimerEvent.
 */
#include "uvw/timer.h"

namespace uvw {

int TimerHandle::Init() noexcept { return uv_timer_init(RawLoop(), raw()); }

int TimerHandle::start(std::chrono::milliseconds timeout, std::chrono::milliseconds repeat) {
  // libuv takes unsigned milliseconds: a negative duration means "now".
  auto ms = [](std::chrono::milliseconds d) { return static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count()); };
  // Unclamped, -5 ms would wrap to a huge unsigned delay.
  return Check(uv_timer_start(raw(), &TimerHandle::OnTimer, ms(timeout), ms(repeat)));
}

int TimerHandle::stop() { return Check(uv_timer_stop(raw())); }

int TimerHandle::again() { return Check(uv_timer_again(raw())); }

// libuv rearms a repeating timer before this callback, so stop() from a handler still ends it.
void TimerHandle::OnTimer(uv_timer_t* timer) { From(timer).Publish(TimerEvent{}); }

}  // namespace uvw
