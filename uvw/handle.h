// uvw::Handle: what every libuv handle wrapper shares (CRTP, no virtuals).
//
// Lifetime: a handle holds a shared_ptr to itself from creation until its
// close completes, so code that creates one may drop its reference at once.
// When the close completes, the handle publishes CloseEvent, then drops its
// handlers (which may hold references that would otherwise form cycles) and
// its user data, and releases itself. The destructor never calls libuv. Close
// every handle and run the loop until the closes complete: a handle left open
// keeps itself and its loop alive, and destroying one that was never closed
// is a programming error (asserted in debug builds).
//
// Handlers may close the publishing handle, register new handlers, or drop
// every outside reference to it while they run: the self reference keeps the
// object alive until the close completes. A handler registered during a
// publish is first called for the next event of that type.
//
// An operation that fails synchronously publishes ErrorEvent before it
// returns, and also returns the negative libuv code.
//
// Only the loop's thread may touch a handle (AsyncHandle::send excepted).
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>

#include <uv.h>

#include "uvw/emitter.h"
#include "uvw/event.h"
#include "uvw/loop.h"

namespace uvw {

// T is the wrapper, U the libuv struct it owns, E... the events it publishes
// besides ErrorEvent and CloseEvent.
// shared_from_this() hands out further owners, e.g. from a handler that was
// given only T&.
template <typename T, typename U, typename... E>
class Handle : public Emitter<T, ErrorEvent, CloseEvent, E...>, public std::enable_shared_from_this<T> {
 protected:
  // Lets only the factory below construct handles while still letting
  // std::make_shared reach a public constructor.
  struct Key {
    explicit Key() = default;
  };

 public:
  // Creates the handle and runs T::Init(args...); nullptr if libuv refuses.
  template <typename... A>
  static std::shared_ptr<T> create(std::shared_ptr<Loop> loop, A&&... args) {
    auto handle = std::make_shared<T>(Key{}, std::move(loop));
    if (handle->Init(std::forward<A>(args)...) != 0) return nullptr;
    Handle& base = *handle;
    base.uvHandle.data = handle.get();
    base.state = State::open;
    base.selfRef = handle;
    return handle;
  }

  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Starts closing; CloseEvent follows from the loop. A call on a handle
  // already closing (or closed) does nothing.
  void close() noexcept {
    if (closing()) return;
    MarkClosing();
    uv_close(RawHandle(), &Handle::OnClose);
  }

  // True from the first close() until destruction.
  bool closing() const noexcept { return state != State::open; }

  // Attaches user data, kept until the close completes.
  template <typename D>
  void data(std::shared_ptr<D> d) noexcept {
    userData = std::move(d);
  }
  // The user data as D; the caller must ask for the type it stored.
  template <typename D>
  std::shared_ptr<D> data() const noexcept {
    return std::static_pointer_cast<D>(userData);
  }

  // A referenced active handle keeps Loop::run() going; unref() lifts that.
  void ref() noexcept { uv_ref(RawHandle()); }
  void unref() noexcept { uv_unref(RawHandle()); }
  bool active() const noexcept { return uv_is_active(RawHandle()) != 0; }

  std::shared_ptr<Loop> loop() const noexcept { return sharedLoop; }
  U* raw() noexcept { return &uvHandle; }
  const U* raw() const noexcept { return &uvHandle; }

 protected:
  explicit Handle(std::shared_ptr<Loop> loop) noexcept : sharedLoop(std::move(loop)) {}
  ~Handle() {
    // libuv still links an open handle into its loop, so freeing it here
    // would leave the loop pointing at freed memory.
    assert(state != State::open && "uvw handle destroyed without being closed");
  }

  // A completed libuv operation: ErrorEvent for a negative status, else Ev.
  template <typename Ev>
  void PublishOutcome(int status) {
    if (status < 0) {
      this->Publish(ErrorEvent{status});
    } else {
      this->Publish(Ev{});
    }
  }

  uv_handle_t* RawHandle() noexcept { return reinterpret_cast<uv_handle_t*>(&uvHandle); }
  const uv_handle_t* RawHandle() const noexcept { return reinterpret_cast<const uv_handle_t*>(&uvHandle); }
  uv_loop_t* RawLoop() noexcept { return sharedLoop->raw(); }

  // For wrappers that close through another libuv call (uv_tcp_close_reset):
  // mark the handle closing, then pass OnClose as the close callback.
  void MarkClosing() noexcept { state = State::closing; }
  static void OnClose(uv_handle_t* raw) {
    T& self = *static_cast<T*>(raw->data);
    Handle& base = self;
    std::shared_ptr<T> keep = std::move(base.selfRef);
    base.Publish(CloseEvent{});
    base.ClearHandlers();
    base.userData.reset();
    // `keep` may be the last reference: the handle is destroyed here.
  }

  // Recovers the wrapper from any libuv struct whose data points at it.
  template <typename Raw>
  static T& From(Raw* raw) noexcept {
    return *static_cast<T*>(raw->data);
  }

 private:
  enum class State : std::uint8_t { fresh, open, closing };

  U uvHandle{};
  State state = State::fresh;
  std::shared_ptr<Loop> sharedLoop;
  std::shared_ptr<T> selfRef;
  std::shared_ptr<void> userData;
};

}  // namespace uvw
