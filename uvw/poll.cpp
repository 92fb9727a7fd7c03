#include "uvw/poll.h"

namespace uvw {

int PollHandle::Init() noexcept { return uv_poll_init(RawLoop(), raw(), fd); }

int PollHandle::startWritable() { return Check(uv_poll_start(raw(), UV_WRITABLE, &PollHandle::OnPoll)); }

int PollHandle::stop() { return Check(uv_poll_stop(raw())); }

void PollHandle::OnPoll(uv_poll_t* handle, int status, int) {
  PollHandle& self = From(handle);
  self.PublishOutcome<WritableEvent>(status);
}

}  // namespace uvw
