/*
 * Publishes each libuv signal callback as a SignalEvent carrying its signum, so one handler
 * function can serve handles watching different signals.
 */
#include "uvw/signal.h"

namespace uvw {

int SignalHandle::Init() noexcept { return uv_signal_init(RawLoop(), raw()); }

int SignalHandle::start(int signum) { return Check(uv_signal_start(raw(), &SignalHandle::OnSignal, signum)); }

int SignalHandle::stop() { return Check(uv_signal_stop(raw())); }

void SignalHandle::OnSignal(uv_signal_t* handle, int signum) { From(handle).Publish(SignalEvent{signum}); }

}  // namespace uvw
