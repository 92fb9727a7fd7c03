// uvw::CheckHandle: runs once every turn of the loop, right after it has
// polled for I/O (uv_check_t).
//
// All of Handle's rules hold (see uvw/handle.h).
#pragma once

#include <memory>

#include <uv.h>

#include "uvw/handle.h"

namespace uvw {

struct CheckEvent {};  // the loop has polled for I/O in this turn

class CheckHandle final : public Handle<CheckHandle, uv_check_t, CheckEvent> {
 public:
  CheckHandle(Key, std::shared_ptr<Loop> loop) noexcept : Handle(std::move(loop)) {}

  // Publishes CheckEvent once every turn from now on.
  int start();
  int stop();

 private:
  friend class Handle;
  int Init() noexcept;
  static void OnCheck(uv_check_t* handle);
};

}  // namespace uvw
