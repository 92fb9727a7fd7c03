#include "uvw/timer.h"

namespace uvw {

int TimerHandle::init() noexcept { return uv_timer_init(rawLoop(), raw()); }

int TimerHandle::start(std::chrono::milliseconds timeout, std::chrono::milliseconds repeat) {
  // libuv takes unsigned milliseconds: a negative duration means "now".
  auto ms = [](std::chrono::milliseconds d) { return static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count()); };
  return check(uv_timer_start(raw(), &TimerHandle::onTimer, ms(timeout), ms(repeat)));
}

int TimerHandle::stop() { return check(uv_timer_stop(raw())); }

int TimerHandle::again() { return check(uv_timer_again(raw())); }

void TimerHandle::onTimer(uv_timer_t* timer) { from(timer).publish(TimerEvent{}); }

}  // namespace uvw
