#pragma once
// The socket side of vornd-stub: one ZeroMQ ROUTER, one thread, one poll
// loop. Requests are answered from the sealed store; each reply waits in a
// timer queue until it is due, so delays never hold up other requests.

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include <zmq.hpp>

#include "stub/options.h"
#include "stub/reply_queue.h"
#include "stub/rpc_answer.h"
#include "stub/sealed_store.h"
#include "util/result.h"

namespace stub {

class StubServer {
 public:
  // `store` must outlive the server.
  StubServer(const SealedStore& store, const Options& options);
  // Removes the ipc socket file if this server created it.
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  // Binds at the options' endpoint; on failure, ZeroMQ's reason.
  util::Result<> Bind();

  // The endpoint as bound (a tcp "*" port resolved). Valid after Bind.
  const std::string& Endpoint() const { return boundEndpoint; }

  // Serves until `stopFd` becomes readable. Replies not yet due are dropped.
  void Run(int stopFd);

 private:
  void ReceiveAvailable();
  // Sends every reply due by now.
  void SendDue();
  void Handle(std::vector<zmq::message_t>& frames);
  const Answer& AnswerOf(std::string_view endpoint, const std::vector<std::string>& data);
  void Schedule(const std::string& identity, const std::string& tag, const Answer& answer, int copies, bool oversize);
  void Send(OutgoingReply&& reply);
  void SendOversize(const OutgoingReply& reply);
  void Log(const std::string& line) const;
  void RememberIpcFile();
  void RemoveIpcFile();

  const SealedStore& store;
  Options options;
  // -B: one body shared by every oversized reply, sent without a copy, so
  // that forty of them in flight hold it once. Declared before the context,
  // which frees the messages that point into it.
  std::string oversizeBody;
  zmq::context_t context;
  zmq::socket_t socket;
  std::string boundEndpoint;
  ReplyQueue queue;
  std::mt19937 jitterRandom;
  std::uint64_t requestCount = 0;
  // -c: answers by endpoint and body; they never change once the store is sealed.
  std::unordered_map<std::string, Answer> kept;
  Answer latest;        // without -c, the answer being sent
  std::string ipcPath;  // empty unless we created the socket file
  dev_t ipcDevice = 0;
  ino_t ipcInode = 0;
};

}  // namespace stub
