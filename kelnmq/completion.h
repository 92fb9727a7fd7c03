#pragma once
// A callback due to run, with what it is to be given, and how its request
// ended (which the request counters read).

#include <string>
#include <utility>
#include <vector>

#include "kelnmq/kelnmq.h"

namespace kelnmq {

// `shutdown`: failed by the client's destruction (not counted).
// `connection_event`: a connect_remote callback wrapped as a completion, not a
// request's end.
enum class Ending { reply, refused, time_out, not_connected, shutdown, connection_event };

struct Completion {
  ReplyCallback callback;
  bool success = false;
  std::vector<std::string> parts;
  Ending ending = Ending::not_connected;
};

inline Completion reply(ReplyCallback callback, std::vector<std::string> parts) {
  return Completion{std::move(callback), true, std::move(parts), Ending::reply};
}
// A request's failure: `false`, no parts, for the reason `why`.
inline Completion failure(ReplyCallback callback, Ending why) { return Completion{std::move(callback), false, {}, why}; }

}  // namespace kelnmq
