#pragma once
// A stand-in daemon for the messaging library's and the server's tests: a
// ZeroMQ ROUTER bound at an endpoint and served on its own thread. Every request goes to a handler that
// returns the messages to send back (frames, routing identity first), so a
// test can answer, refuse, stay silent, hold requests back, answer out of
// order, or send malformed and stray messages.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

namespace test_support {

// An ipc endpoint that no other test process uses.
std::string unique_endpoint();

struct DaemonRequest {
  std::string identity;
  std::string method;  // the RPC method asked
  std::string tag;
  std::vector<std::string> parts;
};

using Frames = std::vector<std::string>;

// A REPLY or an ERROR answering `request`.
Frames reply_to(const DaemonRequest& request, std::vector<std::string> parts);
Frames refuse(const DaemonRequest& request, std::vector<std::string> reason);

// The handler runs on the daemon's thread only.
using DaemonHandler = std::function<std::vector<Frames>(const DaemonRequest&)>;
// Called on the daemon's thread whenever no request has come for 20 ms:
// what it returns is sent, so that a test can let held replies go later.
using IdleHandler = std::function<std::vector<Frames>()>;

// Answers with the status "200" and the request's first part.
std::vector<Frames> echo(const DaemonRequest& request);

class FakeDaemon {
 public:
  // Bound and listening when the constructor returns.
  FakeDaemon(std::string endpoint, DaemonHandler handler, IdleHandler idle = nullptr);
  ~FakeDaemon() { Stop(); }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Closes the socket, so that connected clients see the daemon go away.
  void Stop();
  int Received() const { return received.load(); }

 private:
  void Serve();
  void Send(std::vector<Frames> answers);

  DaemonHandler handler;
  IdleHandler idle;
  zmq::context_t context;
  zmq::socket_t router;
  std::atomic<bool> stopping{false};
  std::atomic<int> received{0};
  std::thread thread;
};

}  // namespace test_support
