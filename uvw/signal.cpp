#include "uvw/signal.h"

namespace uvw {

int SignalHandle::init() noexcept { return uv_signal_init(rawLoop(), raw()); }

int SignalHandle::start(int signum) { return check(uv_signal_start(raw(), &SignalHandle::onSignal, signum)); }

int SignalHandle::stop() { return check(uv_signal_stop(raw())); }

void SignalHandle::onSignal(uv_signal_t* handle, int signum) { from(handle).publish(SignalEvent{signum}); }

}  // namespace uvw
