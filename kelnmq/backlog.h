#pragma once
// The requests of one connection that are not on the wire: new ones waiting
// for a session (before the first, while the daemon is away, while others
// are sent again), and those that were on the wire when a session ended,
// to be sent once more. It decides what may go out next; the connection
// sends it. Pure: no sockets, no clock of its own.
//
// A session that ends loses the replies it carried, and the requests are
// sent again, each at most once more:
// - replies_lost: the daemon went away, or the reply that ended the session
//   is known and has failed already. The others go out again together.
// - given_up: ZeroMQ gave the session up at a frame over the transport
//   bound, and nobody can tell whose reply it was. The requests go out again
//   one at a time, nothing else beside them; the one alone on the wire when
//   a session is given up again sent that reply, and fails as too large.
// A request on the wire at a second session's end fails otherwise
// (lost_twice). New requests wait until every request to send again is out.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kelnmq/completion.h"
#include "kelnmq/request.h"

namespace kelnmq {

enum class SessionEnd { replies_lost, given_up };

class Backlog {
 public:
  // A request never sent, made after every request held so far.
  void Hold(Request request) { fresh.push_back(std::move(request)); }
  // A request taken by TakeNext that could not be sent after all: first
  // again among its kind.
  void PutBack(Request request) { (request.sends > 0 ? again : fresh).push_front(std::move(request)); }
  // `onWire`: the session's unanswered requests, oldest first. A culprit
  // found fails into `done` with `tooLargeReason`.
  void SessionEnded(std::vector<Request> onWire, SessionEnd how, const std::string& tooLargeReason,
                    std::vector<Completion>& done);
  // The next request that may go out while `onWire` requests are on the
  // wire, taken out of the backlog; false when none may now.
  bool TakeNext(std::size_t onWire, Request& next);

  // Fails, as timed out, every request whose deadline is at or before `now`.
  void Expire(Clock::time_point now, std::vector<Completion>& done);
  void FailAll(std::vector<Completion>& done, Ending why, const std::string& reason = {});
  std::optional<Clock::time_point> NextDeadline() const;

  bool Empty() const { return again.empty() && fresh.empty(); }
  std::size_t Size() const { return again.size() + fresh.size(); }
  // Sending again one at a time, to find a culprit.
  bool OneAtATime() const { return oneAtATime; }

 private:
  std::deque<Request> again;  // sent once, oldest first
  std::deque<Request> fresh;  // never sent, oldest first
  bool oneAtATime = false;
};

}  // namespace kelnmq
