#pragma once
// How many requests the daemon is given at once, found from its own reply
// times: the limit grows while replies come back near the best time the
// daemon has shown, and shrinks in proportion when they climb, between a
// floor and a ceiling. A daemon that works on many requests at once (replies
// take 50 ms however many it holds) lets the limit rise to the ceiling; one
// that works through them one by one (each queued request adds a reply's
// time) keeps it near three times what it serves at once, so a request let through
// waits behind a few others at the daemon, not behind the crowd.
//
// The rule, on each reply the daemon gave (Replied):
//   recent  = the recent reply time: an average over about the last 8 replies
//             (a plain average of those there are, until 8 have come), with
//             the average number in flight they were sent with
//   best    = the daemon's best time: moved by a quarter of the way toward
//             each reply to a request sent while no more than the floor were
//             in flight, which is the daemon's own time with (almost) nothing
//             queued, so that a daemon that really became slower is learnt,
//             and a queue at the daemon never passes for its speed; lowered
//             to `recent` when that is under half of it (a daemon that became
//             faster); and taken from `recent` when the replies show no queue
//   near    = 3 x best, or best + 2 ms if more (the server's own loop turns
//             are in every reply time)
//   recent <= near: if the limit is in use (at least half of it was in
//             flight at some time in the last round of replies), it grows:
//             by one per reply until replies first climb after a start
//             (doubling each round trip, as TCP's slow start), then by
//             1/sqrt(limit) per reply (sqrt(limit) each round trip).
//   recent >  near, no queue: since replies climbed past near, a third
//             fewer have come to be in flight than the most they were sent
//             with since, none sent at the floor for two rounds, and replies
//             take at least 0.9 of what they did with that most.
//             A queue's replies shorten with the number before them; these
//             are the daemon's own spread (a best learnt from a few fast
//             replies): best = recent, and the limit climbs as after a start.
//   recent back under near, no faster than at that most: a queue's
//             replies would have shortened as the limit fell; these are the
//             daemon's own spread (a best that was short and has risen to
//             them, or replies varying about near): the limit climbs as
//             after a start.
//   recent >  near: the limit moves toward limit x near / recent (at most
//             halving it), by 1/limit of the way per reply: about the whole
//             way in one round trip. Slow start ends here once the best
//             rests on 4 replies.
// So on a daemon that serves one request at a time the limit settles about
// where replies take three times the best: the one being worked on and
// about two waiting behind it, for each the floor measured the best with.
// Replies to requests sent before the last Reset teach nothing (their time
// spans the daemon's absence); they only free their place. Requests sent
// while no session was up (after Away) go out on the next one: at its
// Reset they hold their places under the new limit, and teach nothing. A
// Reset (the daemon's session back) halves the limit, never under the
// floor, and starts the slow start again from there, keeping the best
// time: a daemon restarted under load serves about as many as before at
// once, and one that came back slower is learnt from its replies as before.
//
// Pure: time is passed in. Loop thread only.
//
//   ConcurrencyLimit limit(floor, ceiling);
//   if (limit.Room()) { ticket = limit.Sent(now); send(); }
//   limit.Replied(ticket, now);   // the daemon answered (or refused) it
//   limit.Ended(ticket);          // it ended without the daemon's answer
//   limit.Away();                 // the daemon's session ended (or is not up yet)
//   limit.Reset();                // the daemon's session came (back) up: from half

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

class ConcurrencyLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // What a request in flight carries back to Replied or Ended.
  struct Ticket {
    Clock::time_point sentAt;
    std::uint32_t epoch = 0;     // Resets before it was sent
    std::uint32_t inFlight = 0;  // in flight once it was sent, itself included
    bool away = false;           // sent while no session was up
  };

  // `floor` >= 1, `ceiling` >= `floor`.
  ConcurrencyLimit(std::size_t floor, std::size_t ceiling);

  // Another request may be sent now.
  // Requests sent on a session before the last Reset do not count: the link
  // sends them again on the new session whatever the limit, and new requests
  // must not wait behind them for the floor. Those sent while no session
  // was up do: they are the new session's first.
  bool Room() const { return inFlight - stale < Limit(); }
  // The number of requests allowed in flight.
  std::size_t Limit() const { return static_cast<std::size_t>(limit); }
  std::size_t InFlight() const { return inFlight; }
  // Still in its slow start below the ceiling, and in use (at least half
  // of it in flight in this round of replies): while replies keep coming
  // near the best time, the limit doubles each round trip. A limit that
  // something else holds below half full (the query budget) is not
  // climbing: it cannot grow.
  bool Climbing() const { return slowStart && limit < ceiling && 2.0 * static_cast<double>(peak) >= limit; }
  // The daemon's best reply time as learnt (none until a reply taught it).
  std::optional<Clock::duration> Best() const;

  // A request leaves now; keep the ticket until it ends.
  Ticket Sent(Clock::time_point now);
  // The daemon replied at `now` to the request of `ticket`.
  void Replied(const Ticket& ticket, Clock::time_point now);
  // The request of `ticket` ended without the daemon's reply (no session,
  // timed out, link closed): it frees its place and teaches nothing.
  void Ended(const Ticket& ticket);
  // The daemon's session ended, or has not come up yet: requests sent from
  // now wait for the next one, and count under its limit.
  void Away();
  // The daemon's session came (back) up: start again from half the limit
  // (never under the floor), in slow start, the best time kept. Requests
  // still in flight are counted in flight until they end; those sent on an
  // earlier session hold no place under the new limit.
  void Reset();

 private:
  void Learn(Clock::duration replyTime, std::uint32_t inFlightAtSend);
  bool NoQueue();

  double floor;
  double ceiling;
  double limit;
  std::size_t inFlight = 0;
  std::size_t stale = 0;         // of them, sent on a session before the last Reset
  std::size_t sentAway = 0;      // of them, sent since Away (none once up)
  std::size_t peak = 0;          // the most in flight in this round of replies
  std::size_t roundReplies = 0;  // replies in this round
  std::uint32_t epoch = 0;
  bool slowStart = true;
  bool away = false;
  bool learnt = false;          // best and recent hold a value
  double best = 0;              // seconds
  double recent = 0;            // seconds
  double recentLoad = 0;        // in flight at sending, over the replies of `recent`
  double recentCount = 0;       // replies in `recent`, up to its window
  double bestCount = 0;         // replies that taught `best`, up to its window
  bool climbed = false;         // replies are above near the best
  std::size_t sinceHonest = 0;  // replies since one sent with no more than the floor in flight
  double climbedLoad = 0;       // the highest `recentLoad` since they climbed
  double climbedTime = 0;       // `recent` then
};
