// The events that uvw resources publish. A handler receives the event and the
// resource that published it: void(Event&, Resource&).
#pragma once

#include <cstddef>
#include <memory>

#include <uv.h>

namespace uvw {

// A libuv error: code() is the negative UV_E* value.
struct ErrorEvent {
  explicit ErrorEvent(int code) noexcept : errorCode(code) {}
  int code() const noexcept { return errorCode; }
  // Human-readable text, e.g. "address already in use"; static storage.
  const char* what() const noexcept { return uv_strerror(errorCode); }
  // Symbolic name, e.g. "EADDRINUSE"; static storage.
  const char* name() const noexcept { return uv_err_name(errorCode); }

 private:
  int errorCode;
};

struct ListenEvent {};    // a connection is pending: call accept()
struct ConnectEvent {};   // an outgoing connection completed
struct EndEvent {};       // the peer closed its side of the stream
struct WriteEvent {};     // one write() completed in full
struct ShutdownEvent {};  // shutdown() completed after pending writes
struct CloseEvent {};     // the close completed; the last event of a handle
struct TimerEvent {};     // a timer expired
struct AsyncEvent {};     // one or more AsyncHandle::send() calls arrived

// A polled descriptor is ready: `events` holds UV_READABLE, UV_WRITABLE ...
struct PollEvent {
  int events;
};

// A watched signal arrived (one event per delivery libuv saw).
struct SignalEvent {
  int signum;
};

// The bytes of exactly one read, lent for the handlers' call: the buffer is
// reused by the next read, so a handler that needs the bytes later copies
// them.
struct DataEvent {
  const char* data;
  std::size_t length;
};

}  // namespace uvw
