#pragma once
// One request as the client keeps it from request() to its callback: what
// to send (kept, so that it can be sent once more on a new session), whom
// to tell, by when, and how often it went out.

#include <chrono>
#include <string>

#include "kelnmq/kelnmq.h"

namespace kelnmq {

using Clock = std::chrono::steady_clock;

struct Request {
  ConnectionID to;
  std::string method;
  std::string body;
  ReplyCallback callback;
  Clock::time_point deadline;  // set once, when it is made: a resend keeps it
  int sends = 0;
};

}  // namespace kelnmq
