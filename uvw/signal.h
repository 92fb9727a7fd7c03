// uvw::SignalHandle: a POSIX signal delivered on the loop thread (uv_signal_t).
//
// All of Handle's rules hold (see uvw/handle.h). libuv catches the signal
// with a handler of its own and publishes SignalEvent from the loop, so a
// SignalEvent handler runs on the loop thread like every other handler and
// may do anything they may (format text, touch other handles). While any
// SignalHandle watches a signal, the process's own disposition of it is
// replaced; once the last one stops, libuv sets the default action (SIG_DFL),
// not the disposition there was before. Several deliveries that arrive
// before the loop looks may be published as one event.
#pragma once

#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

class SignalHandle final : public Handle<SignalHandle, uv_signal_t, SignalEvent> {
 public:
  SignalHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Publishes SignalEvent for each delivery of signum from now on; a handle
  // already watching another signal switches to this one.
  int start(int signum);
  // Stops watching; once no handle watches the signal, its action is the
  // default one.
  int stop();
  // The signal watched, 0 if none.
  int signal() const noexcept { return raw()->signum; }

 private:
  friend class Handle;
  int Init() noexcept;
  static void OnSignal(uv_signal_t* handle, int signum);
};

}  // namespace uvw
