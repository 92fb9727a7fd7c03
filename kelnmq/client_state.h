#pragma once
// What a KelnMQ is made of: the log, the ZeroMQ context and the loop of
// turns that owns the connections. KelnMQ's own methods (kelnmq.cpp) work
// on it directly; see kelnmq.h for the contract.

#include <cstdint>

#include "kelnmq/io_loop.h"
#include "kelnmq/kelnmq.h"
#include "kelnmq/log.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

struct KelnMQ::State {
  State(Logger logger, LogLevel level) : log(std::move(logger), level), loop(context, log) {}

  Log log;
  Context context;
  IoLoop loop;
  std::uint64_t lastConnection = 0;
  bool started = false;
};

}  // namespace kelnmq
