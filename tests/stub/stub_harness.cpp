#include "stub_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <zmq_addon.hpp>

extern char** environ;

namespace stubtest {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr auto kPollStep = std::chrono::milliseconds(10);

}  // namespace

std::string unique_path(const std::string& suffix) {
  static std::atomic<int> counter{0};
  return "/tmp/vornd-stub-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + suffix;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link with a missing target still counts as
  // existing.
  return lstat(path.c_str(), &info) == 0;
}

StubProcess::StubProcess(const std::vector<std::string>& args)
    : outPath(unique_path(".out")), errPath(unique_path(".err")) {
  std::vector<std::string> argv_text;
#ifdef VORN_EMULATOR
  std::istringstream emulator(VORN_EMULATOR);
  for (std::string word; emulator >> word;) argv_text.push_back(word);
#endif
  argv_text.push_back(VORN_STUB_BINARY);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, because growing the vector could move the
  // strings they point to.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A pid of -1 marks a failed start; WaitExit, Signal and Stop then leave the process calls
  // alone.
  if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
}

StubProcess::~StubProcess() {
  Stop();
  unlink(outPath.c_str());
  unlink(errPath.c_str());
}

bool StubProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Stdout().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end || WaitExit(std::chrono::milliseconds(0)) != -1) {
      // Read once more after the exit or the time limit, since the text may have been written
      // after the check above.
      return Stdout().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

int StubProcess::WaitExit(std::chrono::milliseconds limit) {
  if (exitStatus != -1 || pid <= 0) return exitStatus;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      // Death by a signal is given the way shells do it: SIGKILL, signal 9, becomes 137. Once the
      // child is reaped its pid may be reused, so the stored status stops any later wait or kill.
      exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return exitStatus;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(kPollStep);
  }
}

void StubProcess::Signal(int signal) {
  if (exitStatus == -1 && pid > 0) kill(pid, signal);
}

int StubProcess::Stop() {
  if (pid <= 0 || WaitExit(std::chrono::milliseconds(0)) != -1) return exitStatus;
  kill(pid, SIGTERM);
  if (WaitExit(std::chrono::seconds(10)) != -1) return exitStatus;
  // Reached when SIGTERM has had no effect for ten seconds. The status is then 137, which
  // RunningStub's destructor reports as a failure.
  kill(pid, SIGKILL);
  return WaitExit(std::chrono::seconds(10));
}

std::string StubProcess::Stdout() const { return read_file(outPath); }
std::string StubProcess::Stderr() const { return read_file(errPath); }

Dealer::Dealer(zmq::context_t& context, const std::string& endpoint) : socket(context, zmq::socket_type::dealer) {
  socket.set(zmq::sockopt::linger, 0);
  socket.connect(endpoint);
}

void Dealer::Send(const std::vector<std::string>& frames) {
  std::vector<zmq::const_buffer> parts;
  for (const auto& frame : frames) parts.push_back(zmq::buffer(frame));
  zmq::send_multipart(socket, parts);
}

std::optional<std::vector<std::string>> Dealer::Receive(std::chrono::milliseconds limit) {
  zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, limit) == 0) return std::nullopt;
  std::vector<zmq::message_t> messages;
  if (!zmq::recv_multipart(socket, std::back_inserter(messages), zmq::recv_flags::dontwait)) {
    return std::nullopt;
  }
  std::vector<std::string> frames;
  for (const auto& message : messages) frames.push_back(message.to_string());
  return frames;
}

RunningStub::RunningStub(std::vector<std::string> extraArgs)
    : socketPath(unique_path(".sock")),
      endpoint("ipc://" + socketPath),
      process([&] {
        std::vector<std::string> args = {"-e", endpoint, "-f", VORN_SAMPLE_RECORDS};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
      }()),
      ready(process.WaitForOutput("vornd-stub: serving 8 names at " + endpoint, std::chrono::seconds(20))) {}

RunningStub::~RunningStub() {
  EXPECT_EQ(process.Stop(), 0);
  EXPECT_EQ(process.Stderr(), "");
  // A stub that had to be killed leaves its socket file behind.
  unlink(socketPath.c_str());
}

}  // namespace stubtest
