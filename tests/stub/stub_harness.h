#pragma once
// Running the real vornd-stub binary and talking to it as a client would:
// a child process with its output in files, and a raw ZeroMQ DEALER.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <zmq.hpp>

namespace stubtest {

// A /tmp path unique to this test process and call: "/tmp/vornd-stub-test-PID-N" + suffix.
std::string unique_path(const std::string& suffix);

// True when `path` exists (of any kind).
bool path_exists(const std::string& path);

// vornd-stub started with `args`; standard output and error go to files.
// The destructor stops a child still running and removes the files.
class StubProcess {
 public:
  explicit StubProcess(const std::vector<std::string>& args);
  ~StubProcess();
  StubProcess(const StubProcess&) = delete;
  StubProcess& operator=(const StubProcess&) = delete;

  // Waits until standard output contains `text`; false after `limit`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);

  // The exit status, 128 + N for death by signal N, or -1 when still running after `limit`.
  int WaitExit(std::chrono::milliseconds limit);

  void Signal(int signal);
  // SIGTERM, then SIGKILL if it has not ended within a few seconds; gives
  // the exit status as WaitExit does.
  int Stop();
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid = -1;
  int exitStatus = -1;
  std::string outPath, errPath;
};

// The client side of the wire protocol, with no library in between.
class Dealer {
 public:
  Dealer(zmq::context_t& context, const std::string& endpoint);
  void Send(const std::vector<std::string>& frames);
  // The next whole message, or no value after `limit`.
  std::optional<std::vector<std::string>> Receive(std::chrono::milliseconds limit);
  zmq::socket_t& Socket() { return socket; }

 private:
  zmq::socket_t socket;
};

// A stub on a fresh ipc path, serving the sample records, ready for requests.
// At the end it must stop on SIGTERM with status 0 and nothing on standard
// error, which also catches sanitizer reports from the child.
struct RunningStub {
  explicit RunningStub(std::vector<std::string> extraArgs = {});
  ~RunningStub();
  std::string socketPath;
  std::string endpoint;
  StubProcess process;
  bool ready;
};

}  // namespace stubtest
