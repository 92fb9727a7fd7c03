#pragma once
// What became of the daemon requests since start, and the link's state: the
// one set of counters the messaging library keeps, the daemon link hands
// out and the statistics block shows. Plain data, owned by the loop thread.
//
// `sent`: requests written to a daemon's socket (the first time).
// `resent`: requests written a second time, on a new session after the one
// that carried them ended. `failed`: requests whose callback got a failure,
// whether or not they were sent (so it can exceed `sent` while no daemon is
// there); it is the sum of the four below. `timedOut`: no answer within the
// request time-out, or no connection within the connect time-out.
// `refused`: the daemon answered ERROR. `notConnected`: no connection to
// send on within the reconnect wait, or lost with two sessions.
// `tooLarge`: their reply was over the transport bound. Requests failed by
// the destruction are not counted.
// `reconnections`: connections made again after a loss. `oversizeReplies`:
// sessions ended by a reply over the size or frame bound (the connection is
// then made again by the client itself). `connected`: the daemon is
// connected now (filled by whoever knows the connection).

#include <cstdint>

namespace util {

struct LinkCounters {
  std::uint64_t sent = 0;
  std::uint64_t resent = 0;
  std::uint64_t failed = 0;
  std::uint64_t timedOut = 0;
  std::uint64_t refused = 0;
  std::uint64_t notConnected = 0;
  std::uint64_t tooLarge = 0;
  std::uint64_t reconnections = 0;
  std::uint64_t oversizeReplies = 0;
  bool connected = false;
};

}  // namespace util
