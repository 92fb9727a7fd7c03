#pragma once
// What a KelnMQ is made of: the log, the ZeroMQ context and the pump that
// owns the connections. KelnMQ's own methods (kelnmq.cpp) work
// on it directly; see kelnmq.h for the contract.

#include <chrono>
#include <cstdint>

#include "kelnmq/kelnmq.h"
#include "kelnmq/log.h"
#include "kelnmq/pump.h"
#include "kelnmq/zmq_handles.h"

namespace kelnmq {

struct KelnMQ::State {
  State(Logger logger, LogLevel level, std::chrono::milliseconds requestTimeout)
      : log(std::move(logger), level), pump(context, log, requestTimeout) {}

  Log log;
  Context context;
  Pump pump;
  std::uint64_t lastConnection = 0;
  bool started = false;
};

}  // namespace kelnmq
