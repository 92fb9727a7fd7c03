/*
 * Wraps ZeroMQ's C calls so that a failed creation, socket option or monitor call raises
 * std::runtime_error with ZeroMQ's own text. Sockets are made from a Context; an EventMonitor has
 * the watched socket report at a named endpoint and joins its own PAIR to it. A socket whose later
 * set-up throws is still closed by its handle.
 */
#include "kelnmq/zmq_handles.h"

#include <stdexcept>

namespace kelnmq {

Context::Context() : handle(zmq_ctx_new()) {
  if (!handle) throw std::runtime_error("kelnmq: cannot create a ZeroMQ context: " + zmq_error_text());
  // Sockets are closed without lingering, so terminating never has to wait.
  zmq_ctx_set(handle.get(), ZMQ_BLOCKY, 0);
}

Socket::Socket(const Context& context, int type) : handle(zmq_socket(context.get(), type)) {
  if (!handle) throw std::runtime_error("kelnmq: cannot create a ZeroMQ socket: " + zmq_error_text());
  SetInt(ZMQ_LINGER, 0);
}

void Socket::SetInt(int option, int value) {
  if (zmq_setsockopt(handle.get(), option, &value, sizeof value) != 0)
    throw std::runtime_error("kelnmq: cannot set socket option " + std::to_string(option) + ": " + zmq_error_text());
}

void Socket::SetInt64(int option, std::int64_t value) {
  if (zmq_setsockopt(handle.get(), option, &value, sizeof value) != 0)
    throw std::runtime_error("kelnmq: cannot set socket option " + std::to_string(option) + ": " + zmq_error_text());
}

int Socket::Fd() const {
  int fd = -1;
  std::size_t size = sizeof fd;
  if (again_if_interrupted([&] { return zmq_getsockopt(handle.get(), ZMQ_FD, &fd, &size); }) != 0)
    throw std::runtime_error("kelnmq: cannot get a socket's descriptor: " + zmq_error_text());
  return fd;
}

EventMonitor::EventMonitor(const Context& context, const Socket& watched, const std::string& name, int events)
    : watched(watched.get()), pair(context, ZMQ_PAIR) {
  // Starting the monitor binds the name, so it comes before the connect.
  if (again_if_interrupted([&] { return zmq_socket_monitor(this->watched, name.c_str(), events); }) != 0)
    throw std::runtime_error("kelnmq: cannot monitor a ZeroMQ socket: " + zmq_error_text());
  if (again_if_interrupted([&] { return zmq_connect(pair.get(), name.c_str()); }) != 0) {
    // Copied first, since the stop call below may overwrite the error number.
    std::string error = zmq_error_text();
    // A constructor that throws gets no destructor call, so the reports are stopped here.
    zmq_socket_monitor(this->watched, nullptr, 0);
    throw std::runtime_error("kelnmq: cannot connect to a ZeroMQ monitor: " + error);
  }
}

}  // namespace kelnmq
