// uvw::Loop: a shared owner of one libuv event loop.
//
// Rules for everything created on a loop:
//  - Only the thread running the loop touches its resources; the one
//    exception is AsyncHandle::send().
//  - Every handle keeps the loop alive (a shared_ptr) until its close
//    completes, so the loop outlives its handles. A handle completes its close
//    only while the loop runs: run the loop after closing handles.
//  - Do not call run() from inside a handler.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <uv.h>

namespace uvw {

class Loop : public std::enable_shared_from_this<Loop> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // The process's one default loop (uv_default_loop()). Every caller gets the
  // same Loop while any reference to it lives; when the last goes, the default
  // loop is closed, and a later call opens it afresh. Thread-safe.
  static std::shared_ptr<Loop> getDefault();

  // A new private loop; nullptr if libuv cannot initialise one.
  static std::shared_ptr<Loop> create();

  Loop(Key, uv_loop_t* raw, bool owned) noexcept : uvLoop(raw), owned(owned) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  // Closes the loop. All handles must have completed their close by then,
  // which their references to the loop already guarantee.
  ~Loop();

  // Creates and initialises a resource on this loop: TCPHandle, TimerHandle,
  // AsyncHandle or GetAddrInfoReq. Returns nullptr if initialisation fails.
  // A handle keeps itself alive until its close completes, so the caller may
  // drop the returned pointer at once.
  template <typename R, typename... Args>
  std::shared_ptr<R> resource(Args&&... args) {
    return R::create(shared_from_this(), std::forward<Args>(args)...);
  }

  // Runs until no active, referenced handles or requests remain, or stop().
  // Returns uv_run()'s result: non-zero if stopped with work left.
  int run();
  // Makes run() return after the current iteration. Loop thread only.
  void stop() noexcept;
  // The loop's cached time in milliseconds, updated once per iteration.
  std::uint64_t now() const noexcept;
  // Refreshes the cached time.
  void update() noexcept;
  uv_loop_t* raw() noexcept { return uvLoop; }

 private:
  uv_loop_t* uvLoop;
  bool owned;  // a private loop, heap-allocated by create()
};

}  // namespace uvw
