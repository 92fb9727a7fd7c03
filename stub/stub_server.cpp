#include "stub/stub_server.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <zmq_addon.hpp>

#include "daemon/owners.h"
#include "util/print_line.h"

namespace stub {

namespace {

constexpr std::size_t kMaxTagBytes = 32;
// Messages taken per wake-up before the stop signal and the timer queue are
// looked at again.
constexpr int kReceiveBatch = 256;
// -c: answers kept at most; all are forgotten once there are this many.
constexpr std::size_t kMaxKeptAnswers = 1024;

// -B: one JSON string of `bytes` bytes, quotes included; none for 0.
std::string oversize_body(int bytes) {
  std::string body(static_cast<std::size_t>(bytes), 'x');
  if (!body.empty()) body.front() = body.back() = '"';
  return body;
}

}  // namespace

StubServer::StubServer(const SealedStore& store, const Options& options)
    : store(store),
      options(options),
      oversizeBody(oversize_body(options.oversizeBytes)),
      context(1),
      socket(context, zmq::socket_type::router),
      jitterRandom(std::random_device{}()) {
  // Pending replies are worthless once we stop; never wait for them at exit.
  socket.set(zmq::sockopt::linger, 0);
  // Bursts of thousands of requests in flight must not lose replies to
  // ZeroMQ's default queue limit of 1,000 messages; the client side allows
  // as many.
  socket.set(zmq::sockopt::sndhwm, 100000);
  socket.set(zmq::sockopt::rcvhwm, 100000);
  // Report a reply that cannot be queued instead of dropping it unseen.
  socket.set(zmq::sockopt::router_mandatory, 1);
}

StubServer::~StubServer() {
  socket.close();
  RemoveIpcFile();
}

util::Result<> StubServer::Bind() {
  try {
    socket.bind(options.endpoint);
    boundEndpoint = socket.get(zmq::sockopt::last_endpoint);
  } catch (const zmq::error_t& failure) {
    return util::Fail(failure.what());
  }
  RememberIpcFile();
  return {};
}

void StubServer::RememberIpcFile() {
  constexpr std::string_view kScheme = "ipc://";
  if (boundEndpoint.rfind(kScheme, 0) != 0) return;
  const std::string path = boundEndpoint.substr(kScheme.size());
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return;
  ipcPath = path;
  ipcDevice = info.st_dev;
  ipcInode = info.st_ino;
}

void StubServer::RemoveIpcFile() {
  if (ipcPath.empty()) return;
  struct stat info {};
  // Another process may have bound the path since; its file is not ours.
  if (stat(ipcPath.c_str(), &info) != 0) return;
  if (info.st_dev == ipcDevice && info.st_ino == ipcInode) unlink(ipcPath.c_str());
}

void StubServer::Run(int stopFd) {
  zmq_pollitem_t items[] = {{socket.handle(), 0, ZMQ_POLLIN, 0}, {nullptr, stopFd, ZMQ_POLLIN, 0}};
  for (;;) {
    SendDue();
    if (zmq_poll(items, 2, queue.WaitMs(ReplyQueue::Clock::now())) < 0 && zmq_errno() != EINTR) return;
    if (items[1].revents & ZMQ_POLLIN) return;
    if (items[0].revents & ZMQ_POLLIN) ReceiveAvailable();
  }
}

void StubServer::ReceiveAvailable() {
  for (int i = 0; i < kReceiveBatch; ++i) {
    std::vector<zmq::message_t> frames;
    if (!zmq::recv_multipart(socket, std::back_inserter(frames), zmq::recv_flags::dontwait)) {
      return;
    }
    Handle(frames);
    // A daemon answers each request once it is done with it. Held until the
    // whole batch was taken, the replies made every round trip under load
    // wait for up to a batch of other requests.
    SendDue();
  }
}

void StubServer::SendDue() {
  queue.PopDue(ReplyQueue::Clock::now(), [this](OutgoingReply&& reply) { Send(std::move(reply)); });
}

void StubServer::Handle(std::vector<zmq::message_t>& frames) {
  // frames: routing identity, endpoint, tag, data parts.
  if (frames.size() < 3 || frames[2].size() == 0 || frames[2].size() > kMaxTagBytes) {
    Log("vornd-stub: ignored a malformed message (" + std::to_string(frames.size() - 1) +
        " frames after the identity, tag of " + std::to_string(frames.size() < 3 ? 0 : frames[2].size()) + " bytes)");
    return;
  }
  std::vector<std::string> data;
  for (std::size_t i = 3; i < frames.size(); ++i) data.push_back(frames[i].to_string());
  const Answer& answer = AnswerOf(frames[1].to_string_view(), data);
  ++requestCount;
  const bool twice = options.duplicateEvery > 0 && requestCount % options.duplicateEvery == 0;
  if (options.silent) {
    Log(answer.log + " (silent: not answered)");
    return;
  }
  Log(twice ? answer.log + " (answered twice)" : answer.log);
  // A one-thread daemon at work on this request: the others wait behind it.
  if (options.workMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.workMs));
  // An owners request for no known name ({}) gets the oversized body instead.
  const bool oversize = !oversizeBody.empty() && frames[1].to_string_view() == vornd::kOwnersMethod && answer.ok &&
                        answer.parts.size() == 2 && answer.parts[1] == "{}";
  Schedule(frames[0].to_string(), frames[2].to_string(), answer, twice ? 2 : 1, oversize);
  // Done with it: its reply goes now, not after the rest of the batch.
  if (options.workMs > 0) SendDue();
}

const Answer& StubServer::AnswerOf(std::string_view endpoint, const std::vector<std::string>& data) {
  if (!options.cache) return latest = answer_request(store, endpoint, data);
  std::string key(endpoint);
  for (const auto& part : data) key += '\n' + part;
  if (kept.size() >= kMaxKeptAnswers) kept.clear();
  const auto found = kept.find(key);
  if (found != kept.end()) return found->second;
  return kept.emplace(std::move(key), answer_request(store, endpoint, data)).first->second;
}

void StubServer::Schedule(const std::string& identity, const std::string& tag, const Answer& answer, int copies,
                          bool oversize) {
  int delay = options.delayMs;
  if (options.jitterMs > 0) delay += std::uniform_int_distribution<int>(0, options.jitterMs)(jitterRandom);
  const auto due = ReplyQueue::Clock::now() + std::chrono::milliseconds(delay);
  OutgoingReply reply{identity, {answer.ok ? "REPLY" : "ERROR", tag}, oversize};
  reply.frames.insert(reply.frames.end(), answer.parts.begin(), answer.parts.end() - (oversize ? 1 : 0));
  for (int i = 1; i < copies; ++i) queue.Push(due, reply);
  queue.Push(due, std::move(reply));
}

void StubServer::Send(OutgoingReply&& reply) {
  if (reply.oversize) {
    SendOversize(reply);
    return;
  }
  std::vector<zmq::const_buffer> parts;
  parts.push_back(zmq::buffer(reply.identity));
  for (const auto& frame : reply.frames) parts.push_back(zmq::buffer(frame));
  // A client that went away or stopped reading loses its reply rather than
  // block the loop.
  try {
    if (!zmq::send_multipart(socket, parts, zmq::send_flags::dontwait)) {
      Log("reply dropped: the client's queue is full");
    }
  } catch (const zmq::error_t& error) {
    Log(std::string("reply dropped: ") + error.what());
  }
}

void StubServer::SendOversize(const OutgoingReply& reply) {
  try {
    const auto more = zmq::send_flags::sndmore | zmq::send_flags::dontwait;
    if (!socket.send(zmq::buffer(reply.identity), more)) {
      Log("reply dropped: the client's queue is full");
      return;
    }
    for (const auto& frame : reply.frames) socket.send(zmq::buffer(frame), more);
    // No free function: the body is the server's and outlives the message.
    zmq::message_t body(oversizeBody.data(), oversizeBody.size(), nullptr, nullptr);
    socket.send(body, zmq::send_flags::dontwait);
  } catch (const zmq::error_t& error) {
    Log(std::string("reply dropped: ") + error.what());
  }
}

void StubServer::Log(const std::string& line) const {
  if (!options.quiet) util::print_line(stdout, line);
}

}  // namespace stub
