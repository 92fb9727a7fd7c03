#include "limits/concurrency_limit.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// Replies up to this many times the best time count as near it. The
// daemon's times vary with the request (an owners request or a resolve, a
// name in its cache or on the card) without any queue; three times is above
// that spread (measured: a daemon whose replies take anything from 0 to
// 300 ms at random, with no queue, had its limit driven to the floor at
// twice, and a third of 220 queries read busy), and on a daemon that serves
// one request at a time it keeps the limit where about two more requests
// wait behind each one worked on.
constexpr double kTolerance = 3.0;
// ... or up to this much above it, whichever is more: the reply time is read
// on the server's loop, which under full load keeps a reply waiting a turn
// or two (a turn takes up to about half a millisecond) before it is read.
// Without it, a daemon that answers in a tenth of a millisecond would have
// the server's own turns taken for its queue, and the limit would hold back
// a fast daemon; 2 ms of queue at a slower one is far below what a client
// notices.
constexpr double kSlack = 0.002;
// `recent` follows a reply by 1/8 of the difference: one slow reply among
// fast ones does not shrink the limit, while a queue that builds is seen
// within a few replies.
constexpr double kRecentWindow = 8;
// A reply sent with no more than the floor in flight moves the best time by
// 1/4 of the difference: a daemon that became slower is learnt within a few
// such replies, and one stray slow reply does not undo the best.
constexpr double kBestWindow = 4;
// The share of the best under which a full window of replies lowers it.
constexpr double kFaster = 0.5;
// Replies that take at least 0.9 of what they took when they climbed past
// near, once a third fewer are in flight, show no queue: a queue's replies
// take about as much less as there are fewer before them.
constexpr double kNoQueueLoad = 2.0 / 3;
constexpr double kNoQueueTime = 0.9;
// The most one round trip of climbing replies can cut the limit by: a
// halving, as TCP's, so that a burst of slow replies does not throw away
// what the daemon showed it can take.
constexpr double kMinGradient = 0.5;

double seconds(ConcurrencyLimit::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

ConcurrencyLimit::ConcurrencyLimit(std::size_t floor, std::size_t ceiling)
    : floor(static_cast<double>(std::max<std::size_t>(floor, 1))),
      ceiling(static_cast<double>(std::max(ceiling, std::max<std::size_t>(floor, 1)))),
      limit(this->floor) {}

std::optional<ConcurrencyLimit::Clock::duration> ConcurrencyLimit::Best() const {
  if (!learnt) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(best));
}

ConcurrencyLimit::Ticket ConcurrencyLimit::Sent(Clock::time_point now) {
  ++inFlight;
  if (away) ++sentAway;
  peak = std::max(peak, inFlight);
  return Ticket{now, epoch, static_cast<std::uint32_t>(std::min<std::size_t>(inFlight, UINT32_MAX)), away};
}

void ConcurrencyLimit::Replied(const Ticket& ticket, Clock::time_point now) {
  Ended(ticket);
  // Sent before the session it was answered on: its time spans the absence.
  if (ticket.epoch != epoch || ticket.away) return;
  Learn(std::max(now - ticket.sentAt, Clock::duration::zero()), ticket.inFlight);
  // A round: as many replies as the limit lets out at once.
  if (++roundReplies >= limit) {
    roundReplies = 0;
    peak = inFlight;
  }
}

void ConcurrencyLimit::Ended(const Ticket& ticket) {
  assert(inFlight > 0);
  if (inFlight > 0) --inFlight;
  if (ticket.epoch == epoch) {
    if (ticket.away && sentAway > 0) --sentAway;
    return;
  }
  // Sent while away just before the last Reset: it held a place under the new limit.
  const bool firstOfSession = ticket.away && ticket.epoch + 1 == epoch;
  if (!firstOfSession && stale > 0) --stale;
}

void ConcurrencyLimit::Away() { away = true; }

void ConcurrencyLimit::Reset() {
  ++epoch;
  // Those sent while away go out on this session now: they are its first.
  stale = inFlight - std::min(sentAway, inFlight);
  sentAway = 0;
  away = false;
  // Half of what the last session reached, never under the floor: a daemon
  // killed and started again every half second would otherwise spend its
  // life near the floor, each restart throwing away what the last climb
  // found, while the clients' requests waited their turn behind it. The
  // best time is kept: a daemon that came back slower has its replies climb
  // past it, which shrinks the limit toward the floor, where its time is
  // learnt again.
  limit = std::max(floor, std::floor(limit / 2));
  // The queue the last replies measured is gone with the session.
  if (learnt) recent = best;
  slowStart = true;
  peak = 0;
  roundReplies = 0;
}

void ConcurrencyLimit::Learn(Clock::duration replyTime, std::uint32_t inFlightAtSend) {
  const double time = seconds(replyTime);
  const double load = static_cast<double>(inFlightAtSend);
  const bool honest = inFlightAtSend <= floor;
  if (!learnt) {
    // Until a reply with no queue behind it has come, the limit stays at the
    // floor: a time measured with more in flight may be a queue's.
    if (!honest) return;
    best = recent = time;
    recentLoad = load;
    recentCount = bestCount = 1;
    learnt = true;
    return;
  }
  // Plain averages until they hold their window, so that the first reply
  // does not weigh on them for long.
  if (recentCount < kRecentWindow) ++recentCount;
  recent += (time - recent) / recentCount;
  recentLoad += (load - recentLoad) / recentCount;
  if (honest) {
    if (bestCount < kBestWindow) ++bestCount;
    best += (time - best) / kBestWindow;
    sinceHonest = 0;
  } else {
    ++sinceHonest;
  }
  // A daemon that became faster: a full window of recent replies under half
  // the best. Not any lower average: the first replies back from a burst
  // are its fast ones, and their average is under the daemon's own time.
  if (recentCount >= kRecentWindow && recent < best * kFaster) best = recent;

  const double near = std::max(kTolerance * best, best + kSlack);
  if (recent <= near) {
    // The climb ended with the replies no faster than when they climbed: a
    // queue's replies shorten as the limit falls, these did not. What they
    // climbed past was the daemon's own spread (a best that was short, and
    // has risen to them from replies sent at the floor, or replies varying
    // about near). Climb again as after a start.
    if (climbed && recent >= climbedTime * kNoQueueTime) slowStart = true;
    climbed = false;
    // Grows only while in use (half full at some time in the last round of
    // replies): a limit that clients never fill says nothing of what the
    // daemon could take, and would let a burst out at once.
    if (2.0 * static_cast<double>(peak) < limit) return;
    limit += slowStart ? 1.0 : 1.0 / std::sqrt(limit);
  } else if (NoQueue()) {
    // A third fewer in flight and the replies no faster: their time
    // is the daemon's own, not a queue's. Take it as the best and climb
    // again as after a start.
    best = recent;
    climbed = false;
    slowStart = true;
  } else {
    // A climb judged against a best of fewer than its window of replies may
    // be the daemon's own spread: slow start goes on until the best is known.
    if (bestCount >= kBestWindow) slowStart = false;
    const double gradient = std::max(kMinGradient, near / recent);
    limit -= (limit - limit * gradient) / limit;
  }
  limit = std::clamp(limit, floor, ceiling);
}

bool ConcurrencyLimit::NoQueue() {
  if (!climbed) {
    // Where the replies left the best, and how many were in flight for them.
    climbed = true;
    climbedTime = recent;
    climbedLoad = recentLoad;
    return false;
  }
  // The load the replies were sent with goes on rising after they climbed
  // (the limit was higher when the ones now in flight went out): the
  // comparison is with the highest, or a climb caught early would wait for
  // the floor before a third fewer are in flight.
  if (recentLoad > climbedLoad) {
    climbedLoad = recentLoad;
    climbedTime = recent;
  }
  // A queue's replies shorten as the number in flight falls. Replies sent
  // with no more than the floor in flight in the last two rounds tell the
  // best directly: they are believed over the others.
  return static_cast<double>(sinceHonest) > 2 * limit && recentLoad <= climbedLoad * kNoQueueLoad &&
         recent >= climbedTime * kNoQueueTime;
}
