// uvw::PrepareHandle: runs once every turn of the loop, right before it
// polls for I/O, and so before it may block (uv_prepare_t).
//
// All of Handle's rules hold (see uvw/handle.h).
#pragma once

#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

struct PrepareEvent {};  // the loop is about to poll for I/O

class PrepareHandle final : public Handle<PrepareHandle, uv_prepare_t, PrepareEvent> {
 public:
  PrepareHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Publishes PrepareEvent once every turn from now on.
  int start();
  int stop();

 private:
  friend class Handle;
  int Init() noexcept;
  static void OnPrepare(uv_prepare_t* handle);
};

}  // namespace uvw
