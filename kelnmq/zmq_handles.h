#pragma once
// Owning handles for the ZeroMQ objects the client uses. Creating a context or
// socket that ZeroMQ refuses raises std::runtime_error.

#include <zmq.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelnmq {

// ZeroMQ looks at a socket's own queue with poll(2) inside most calls on it,
// and a signal that lands there (the server's stop or statistics signal)
// fails the call with EINTR though nothing was done: such a call is made
// again. Returns the call's last result.
template <typename Call>
int again_if_interrupted(Call call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && zmq_errno() == EINTR);
  return rc;
}

class Context {
 public:
  Context();
  void* get() const { return handle.get(); }

 private:
  struct Term {
    void operator()(void* context) const {
      again_if_interrupted([context] { return zmq_ctx_term(context); });
    }
  };
  std::unique_ptr<void, Term> handle;
};

// A socket; closed without lingering. Its owner must be the only thread that
// uses it.
class Socket {
 public:
  Socket(const Context& context, int type);
  void* get() const { return handle.get(); }
  void SetInt(int option, int value);
  void SetInt64(int option, std::int64_t value);
  // The descriptor that turns readable when the socket's state may have
  // changed (ZMQ_FD).
  int Fd() const;

 private:
  struct Close {
    void operator()(void* socket) const { zmq_close(socket); }
  };
  std::unique_ptr<void, Close> handle;
};

// The PAIR on which ZeroMQ reports `watched`'s connection events, as frames
// read from get(). Reports are stopped before the PAIR closes: ZeroMQ's I/O
// thread writes a report into a PAIR it thinks is still there, and one sent
// just after the PAIR closed is never freed. `watched` must outlive it.
class EventMonitor {
 public:
  EventMonitor(const Context& context, const Socket& watched, const std::string& name, int events);
  ~EventMonitor() { zmq_socket_monitor(watched, nullptr, 0); }
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;
  void* get() const { return pair.get(); }
  const Socket& Pair() const { return pair; }

 private:
  void* watched;
  Socket pair;
};

// One received frame.
class Frame {
 public:
  Frame() { zmq_msg_init(&msg); }
  ~Frame() { zmq_msg_close(&msg); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // False when nothing could be read (EAGAIN with ZMQ_DONTWAIT, or an error).
  bool Receive(void* socket, int flags) {
    return again_if_interrupted([&] { return zmq_msg_recv(&msg, socket, flags); }) >= 0;
  }
  std::string_view View() { return {static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg)}; }
  bool More() { return zmq_msg_more(&msg) != 0; }

 private:
  zmq_msg_t msg;
};

// Queues one frame without waiting; false when the socket cannot take it now.
inline bool send_frame(void* socket, std::string_view data, bool more) {
  const int flags = ZMQ_DONTWAIT | (more ? ZMQ_SNDMORE : 0);
  return again_if_interrupted([&] { return zmq_send(socket, data.data(), data.size(), flags); }) >= 0;
}

// The text of the last ZeroMQ error.
inline std::string zmq_error_text() { return zmq_strerror(zmq_errno()); }

}  // namespace kelnmq
