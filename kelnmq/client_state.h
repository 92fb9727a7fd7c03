#pragma once
// What a KelnMQ is made of: the log, the ZeroMQ context, the inbox to the I/O
// thread, the I/O loop and its thread, and the worker pool. KelnMQ's own
// methods (kelnmq.cpp) work on it directly; see kelnmq.h for the contract.

#include <atomic>
#include <cstdint>
#include <thread>

#include "kelnmq/inbox.h"
#include "kelnmq/io_loop.h"
#include "kelnmq/kelnmq.h"
#include "kelnmq/log.h"
#include "kelnmq/worker_pool.h"
#include "kelnmq/zmq_handles.h"
#include "util/mutex.h"

namespace kelnmq {

struct KelnMQ::State {
  State(Logger logger, LogLevel level);

  Log log;
  Context context;
  Inbox inbox;
  WorkerPool workers;
  IoLoop loop;
  // Set before start by the owner, read by start.
  unsigned workerThreads;
  std::atomic<std::uint64_t> lastConnection{0};
  // Until started, a connect_remote opens its connection on the caller's
  // thread, holding this; from then on only the I/O thread touches the loop.
  util::Mutex startMutex;
  bool started GUARDED_BY(startMutex) = false;
  // Made by start and joined by the destructor, which the owner orders.
  std::thread io;
};

}  // namespace kelnmq
