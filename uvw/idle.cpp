#include "uvw/idle.h"

namespace uvw {

int IdleHandle::Init() noexcept { return uv_idle_init(RawLoop(), raw()); }

int IdleHandle::start() { return Check(uv_idle_start(raw(), &IdleHandle::OnIdle)); }

int IdleHandle::stop() { return Check(uv_idle_stop(raw())); }

void IdleHandle::OnIdle(uv_idle_t* handle) { From(handle).Publish(IdleEvent{}); }

}  // namespace uvw
