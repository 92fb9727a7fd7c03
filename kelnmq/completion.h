#pragma once
// A callback due to run, with what it is to be given, and how its request
// ended (which the request counters read).

#include <string>
#include <utility>
#include <vector>

#include "kelnmq/kelnmq.h"

namespace kelnmq {

// `connection_event`: a connect_remote callback wrapped as a completion, not a
// request's end.
enum class Ending { reply, failure, time_out, connection_event };

struct Completion {
  ReplyCallback callback;
  bool success = false;
  std::vector<std::string> parts;
  Ending ending = Ending::failure;
};

inline Completion reply(ReplyCallback callback, std::vector<std::string> parts) {
  return Completion{std::move(callback), true, std::move(parts), Ending::reply};
}
// A request's failure: `false`, no parts.
inline Completion failure(ReplyCallback callback) { return Completion{std::move(callback), false, {}, Ending::failure}; }
// The same, for a request that ran out of time.
inline Completion time_out(ReplyCallback callback) {
  return Completion{std::move(callback), false, {}, Ending::time_out};
}

}  // namespace kelnmq
