#pragma once
// A callback due to run, with what it is to be given, and how its request
// ended (which the request counters read).

#include <string>
#include <utility>
#include <vector>

#include "kelnmq/kelnmq.h"

namespace kelnmq {

// `lost_twice`: on the wire when two sessions ended. `shutdown`: failed by
// the client's destruction (not counted). `connection_event`: a
// connect_remote callback wrapped as a completion, not a request's end.
enum class Ending { reply, refused, time_out, not_connected, lost_twice, too_large, shutdown, connection_event };

struct Completion {
  ReplyCallback callback;
  Ending ending = Ending::not_connected;
  std::vector<std::string> parts;  // a reply's
  std::string reason;              // a failure's, when its ending does not say enough
};

inline Completion reply(ReplyCallback callback, std::vector<std::string> parts) {
  return Completion{std::move(callback), Ending::reply, std::move(parts), {}};
}
// A request's failure for the reason `why` (and `reason`, if given).
inline Completion failure(ReplyCallback callback, Ending why, std::string reason = {}) {
  return Completion{std::move(callback), why, {}, std::move(reason)};
}

// What the callback is given.
Reply outcome_of(Completion& job);

}  // namespace kelnmq
