/*
 * Turns libuv's poll callback into events: a negative status goes out as an ErrorEvent alone,
 * anything else as a PollEvent with the ready mask.
 */
#include "uvw/poll.h"

namespace uvw {

int PollHandle::Init(int fd) noexcept { return uv_poll_init(RawLoop(), raw(), fd); }

int PollHandle::start(int events) { return Check(uv_poll_start(raw(), events, &PollHandle::OnPoll)); }

int PollHandle::stop() { return Check(uv_poll_stop(raw())); }

void PollHandle::OnPoll(uv_poll_t* handle, int status, int events) {
  PollHandle& self = From(handle);
  if (status < 0) {
    self.Publish(ErrorEvent{status});
    return;
  }
  self.Publish(PollEvent{events});
}

}  // namespace uvw
