// uvw::AsyncHandle: wakes the loop from another thread (uv_async_t).
//
// All of Handle's rules hold (see uvw/handle.h), except that send() may be
// called from any thread. A thread that calls send() must hold a reference to
// the handle and must stop sending before the loop is destroyed.
#pragma once

#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

class AsyncHandle final : public Handle<AsyncHandle, uv_async_t, AsyncEvent> {
 public:
  AsyncHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Thread-safe. Publishes AsyncEvent on the loop thread; sends that arrive
  // before the loop gets to the handle are coalesced into one event. Does not
  // publish ErrorEvent (that would run handlers on the calling thread): the
  // code is only returned. Sending to a closed handle does nothing.
  int send() noexcept;

 private:
  friend class Handle;
  int Init() noexcept;
  static void OnAsync(uv_async_t* async);
};

}  // namespace uvw
