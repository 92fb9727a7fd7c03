#pragma once
// What a KelnMQ is made of: the log, the ZeroMQ context, the inbox to the I/O
// thread, the I/O loop and its thread, and the worker pool. KelnMQ forwards
// to it; see kelnmq.h for the contract.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kelnmq/inbox.h"
#include "kelnmq/io_loop.h"
#include "kelnmq/kelnmq.h"
#include "kelnmq/log.h"
#include "kelnmq/worker_pool.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

class Client {
 public:
  Client(Logger logger, LogLevel level);

  void SetLogLevel(LogLevel level) { log.SetLevel(level); }
  void SetRequestTimeout(std::chrono::milliseconds timeout) { loop.SetRequestTimeout(timeout); }
  void SetWorkerThreads(unsigned count) { workerCount = count > 0 ? count : 1; }
  void SetInlineCallbacks(bool on) { loop.SetInlineCallbacks(on); }
  void Start();
  ConnectionID Connect(address remote, ConnectSuccess onConnect, ConnectFailure onFailure,
                       std::chrono::milliseconds timeout);
  void Request(ConnectionID to, std::string_view endpoint, ReplyCallback callback, std::string body);
  // Fails what waits, runs the callbacks, joins the threads. Requests made
  // afterwards (by those callbacks) fail through the workers at once.
  void Shutdown();

 private:
  Log log;
  Context context;
  Inbox inbox;
  WorkerPool workers;
  IoLoop loop;
  unsigned workerCount;
  std::atomic<std::uint64_t> lastConnection{0};
  // Until started, the calling thread may use the loop; then only the I/O thread.
  std::mutex startMutex;
  bool started = false;
  bool shutDown = false;
  std::thread io;
};

}  // namespace kelnmq
