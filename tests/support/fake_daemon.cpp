#include "support/fake_daemon.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <zmq_addon.hpp>

namespace test_support {

// Longer than the most ZeroMQ keeps inside a message (33 bytes) whatever the
// PID's width, so every frame that carries the endpoint (such as a monitor's
// report) is allocated, and one left unfreed shows under LeakSanitizer.
std::string unique_endpoint() {
  // ZeroMQ does not always remove an ipc socket's file when it closes: every
  // path handed out is removed when the test program ends.
  struct Paths {
    std::mutex mutex;
    std::vector<std::string> made;
    ~Paths() {
      for (const std::string& path : made) ::unlink(path.c_str());
    }
  };
  static Paths paths;
  static std::atomic<int> counter{0};
  std::string path = "/tmp/vorn-test-endpoint-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".sock";
  std::lock_guard<std::mutex> lock(paths.mutex);
  paths.made.push_back(path);
  return "ipc://" + path;
}

Frames reply_to(const DaemonRequest& request, std::vector<std::string> parts) {
  Frames frames{request.identity, "REPLY", request.tag};
  for (std::string& part : parts) frames.push_back(std::move(part));
  return frames;
}

Frames refuse(const DaemonRequest& request, std::vector<std::string> reason) {
  Frames frames{request.identity, "ERROR", request.tag};
  for (std::string& part : reason) frames.push_back(std::move(part));
  return frames;
}

std::vector<Frames> echo(const DaemonRequest& request) {
  return {reply_to(request, {"200", request.parts.empty() ? "" : request.parts.front()})};
}

FakeDaemon::FakeDaemon(std::string endpoint, DaemonHandler handler, IdleHandler idle)
    : handler(std::move(handler)), idle(std::move(idle)), router(context, zmq::socket_type::router) {
  router.set(zmq::sockopt::linger, 0);
  // A ROUTER drops what it cannot queue; the tests keep thousands in flight.
  router.set(zmq::sockopt::sndhwm, 0);
  router.set(zmq::sockopt::rcvhwm, 0);
  router.bind(endpoint);
  thread = std::thread([this] { Serve(); });
}

void FakeDaemon::Stop() {
  if (!thread.joinable()) return;
  stopping = true;
  thread.join();
  router.close();
}

void FakeDaemon::Serve() {
  while (!stopping) {
    zmq::pollitem_t item{router.handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, std::chrono::milliseconds(20)) <= 0) {
      if (idle) Send(idle());
      continue;
    }
    std::vector<zmq::message_t> message;
    if (!zmq::recv_multipart(router, std::back_inserter(message), zmq::recv_flags::dontwait)) continue;
    DaemonRequest request;
    for (std::size_t i = 0; i < message.size(); ++i) {
      std::string frame = message[i].to_string();
      if (i == 0)
        request.identity = std::move(frame);
      else if (i == 1)
        request.method = std::move(frame);
      else if (i == 2)
        request.tag = std::move(frame);
      else
        request.parts.push_back(std::move(frame));
    }
    ++received;
    Send(handler(request));
  }
}

void FakeDaemon::Send(std::vector<Frames> answers) {
  for (Frames& answer : answers) {
    std::vector<zmq::const_buffer> frames;
    for (const std::string& frame : answer) frames.push_back(zmq::buffer(frame));
    zmq::send_multipart(router, frames);
  }
}

}  // namespace test_support
