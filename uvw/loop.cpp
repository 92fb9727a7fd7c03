#include "uvw/loop.h"

#include <cassert>
#include <mutex>

namespace uvw {

std::shared_ptr<Loop> Loop::getDefault() {
  static std::mutex mutex;
  static std::weak_ptr<Loop> shared;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto loop = shared.lock()) return loop;
  uv_loop_t* raw = uv_default_loop();
  if (raw == nullptr) return nullptr;
  auto loop = std::make_shared<Loop>(Key{}, raw, false);
  shared = loop;
  return loop;
}

std::shared_ptr<Loop> Loop::create() {
  auto raw = std::make_unique<uv_loop_t>();
  if (uv_loop_init(raw.get()) != 0) return nullptr;
  return std::make_shared<Loop>(Key{}, raw.release(), true);
}

Loop::~Loop() {
  int rc = uv_loop_close(uvLoop);
  // UV_EBUSY means a handle outside uvw is still open on this loop; freeing
  // the loop under it would be worse than leaking it.
  assert(rc == 0 && "handles still open on a loop being destroyed");
  if (rc == 0 && owned) delete uvLoop;
}

int Loop::run() {
  // A handle's close completion may drop the last outside reference to this
  // loop while uv_run() is still on the stack.
  auto keep = shared_from_this();
  return uv_run(uvLoop, UV_RUN_DEFAULT);
}

void Loop::stop() noexcept { uv_stop(uvLoop); }

std::uint64_t Loop::now() const noexcept { return uv_now(uvLoop); }

void Loop::update() noexcept { uv_update_time(uvLoop); }

}  // namespace uvw
