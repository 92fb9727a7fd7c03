#pragma once
// The one place the limits are decided. Connections and their queries only
// tell it what they hold and want: a new connection asks to come in, a
// connection's unfinished line and unwritten answer are its shares of the
// two byte budgets, a query's bytes its share of the query budget, and each
// daemon request of a query (owners, the other form's owners, each resolve)
// asks to go out.
//
// Two things are decided as they are asked, since waiting would let them run
// past their bound: the door (a connection arrives; the one that makes room
// for it is another's), and the line budget (what one turn reads could pass
// it many times over: measured, 1,000 clients sending 60 KB lines at once
// took the process from 16 to 67 MiB when the closes waited for the turn's
// end). HoldLine answers with the holders to close, largest first; the
// caller among them ends itself, as it ends for a line too long, and the
// others are closed by the server, none inside its own call.
//
// Everything else waits for Decide, which the server calls once a turn of
// the loop, where no connection's handler is on the stack: while the answer
// or the query budget is over, its largest holders are chosen to close
// (largest first, each counted out at once, so the next is the next
// largest); then the daemon requests that waited (limits/daemon_queue.h,
// by source, in turns) are handed back to be sent while the daemon's
// concurrency limit has room and, for owners requests, the query budget
// reserves their reply's estimate; or to be failed as busy, when one
// waited past its bound. So nothing is closed from inside its own call,
// and no caller has to look afterwards whether it still exists.
//
//   switch (governor.Enter(id, peer, roomCanBeMade).door) { ... }
//   for (auto close : governor.HoldLine(id, framer.Held())) ...   // the caller, or others to close now
//   governor.HoldAnswer(id, bytes);
//   auto asked = governor.Request(id, kind, now);   // go: send it now; wait: keep it by asked.id
//   // for a later Decide (sends or busy), or until it is dropped
//   governor.Finished(requestId, now, answered);  // first thing in its reply handler
//   governor.Charge(id, bytes);  governor.Delivered(id);  governor.Leave(id);
//   const auto& decided = governor.Decide(now);   // once a turn: close, then send or fail
//
// Daemon requests are known here by id alone: what is sent (endpoint, body,
// reply handler) is the caller's to keep, by that id, so that no handler of
// a query ever runs or ends inside the governor's calls. Pure: no sockets,
// no clock of its own. Loop thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "limits/admission.h"
#include "limits/byte_budget.h"
#include "limits/daemon_queue.h"
#include "limits/limits.h"
#include "limits/peer_address.h"
#include "limits/query_budget.h"
#include "limits/query_rate.h"
#include "limits/request_kind.h"

class Governor {
 public:
  using Id = std::uint64_t;
  using Requests = DaemonQueue<PeerAddress>;
  using RequestId = Requests::Id;
  using Clock = std::chrono::steady_clock;

  // What becomes of a connection that asks to come in (on evict_then_admit
  // the caller closes the room maker).
  using Door = Admission::Verdict;
  struct Entry {
    Door door;
    // A refused connection is given its refusal line while few are being
    // refused; beyond Limits::maxRefusedConnections it is closed at once.
    bool withLine = false;
  };

  // Why a connection is closed: it holds the most of a budget that is over.
  enum class Cause { line_budget, answer_budget, query_budget };
  struct Close {
    Id id;
    Cause cause;
  };
  // What one Decide chose, valid until the next call. The closes first:
  // carry them out, then send the requests of `sends` (each reply handler
  // calls Finished with its id), then fail those of `busy` (they waited
  // past their bound and are not sent), and forget those of `dropped`
  // (their query ended while they waited: never sent, never answered).
  struct Decisions {
    std::vector<Close> closes;
    std::vector<RequestId> sends;
    std::vector<RequestId> busy;
    std::vector<RequestId> dropped;
    bool Empty() const { return closes.empty() && sends.empty() && busy.empty() && dropped.empty(); }
  };

  // `firstReplyEstimate`: what an owners reply is reckoned to cost the
  // query budget before one has come.
  Governor(const Limits& limits, std::size_t firstReplyEstimate);
  Governor(const Governor&) = delete;
  Governor& operator=(const Governor&) = delete;

  // --- the door -------------------------------------------------------------

  // At the cap in all: only then is a room maker worth looking for.
  bool AtCap() const { return admission.Open() >= maxConnections; }
  // Connection `id` from `peer` asks to come in; `roomCanBeMade`: another may
  // give up its slot (the caller closes it on evict_then_admit). An admitted
  // connection holds its slot, a refused one given its line holds a place
  // among the refused, until Leave.
  Entry Enter(Id id, const PeerAddress& peer, bool roomCanBeMade);
  // A lookup that has no connection of its own here (an HTTP request: its
  // connection came in through `Admit`): it holds its query's share of the
  // query budget and waits its turn for room as a connection's query does,
  // but takes no place at the door. Ended by Leave, as any.
  void EnterLookup(Id id, const PeerAddress& peer);
  // The door for a connection that the governor does not otherwise follow
  // (an HTTP connection, whose requests enter as lookups): true, and it
  // holds its slot until Release of the same peer; false, refused.
  bool Admit(const PeerAddress& peer);
  void Release(const PeerAddress& peer) { admission.Remove(peer); }
  // The address with the most open connections, for the operator.
  std::optional<std::pair<PeerAddress, std::size_t>> Busiest() const { return admission.Busiest(); }
  std::size_t Open() const { return admission.Open(); }
  std::size_t Refusing() const { return refusing; }

  // --- what connections and queries hold and want ---------------------------

  // `id` holds `bytes` of its line now (the name, once the line is
  // complete). Past the line budget, the holders to close now, largest first
  // and each counted out already; `id` may be among them. Valid until the
  // next call.
  const std::vector<Close>& HoldLine(Id id, std::size_t bytes);
  // `id` holds `bytes` of its answer not yet taken by its client. The
  // answer waiting for its client is the last of what its query holds.
  void HoldAnswer(Id id, std::size_t bytes);
  // Takes a token of the query rate of `id`'s address at `now` (ms of a
  // steady clock); false, over the rate or not known.
  bool TakeQueryToken(Id id, std::uint64_t now);
  // The same for `peer`'s address, for a front end that knows its client
  // only by address (behind a local proxy, the client the proxy names).
  bool TakeQueryToken(const PeerAddress& peer, std::uint64_t now) { return queryRate.TryTake(peer, now); }
  enum class Asked {
    go,    // nothing waits and there is room: send it now (it is counted in flight)
    wait,  // it waits, by its source, for a Decide to name it in sends or busy
    drop,  // its connection is not known (gone): never sent
  };
  struct Asking {
    Asked what;
    // With go: what its reply handler passes to Finished; with wait: the
    // name a later Decide gives it.
    RequestId id = 0;
  };
  // A daemon request of `id`'s query wants to go out.
  Asking Request(Id id, RequestKind kind, Clock::time_point now);
  // The daemon replied to sent request `id` (`answered`), or the link ended
  // it without the daemon's word; `now` as the reply is read.
  void Finished(RequestId id, Clock::time_point now, bool answered) { requests.Finished(id, now, answered); }
  // The daemon's session came (back) up, or it ended: until it is back, no
  // waiting request is turned away busy (the link's own wait for the
  // daemon bounds theirs).
  void Session(bool up, Clock::time_point now);
  // When a waiting request passes its bound: a Decide is due then.
  std::optional<Clock::time_point> NextExpiry() const { return requests.NextExpiry(); }

  // `id`'s query holds `bytes` now (its reply being read, its answer
  // growing). False when `id` is not known: its query is to end.
  bool Charge(Id id, std::size_t bytes);
  // `id`'s answer is handed to its connection: from here the answer is the
  // connection's share (Hold), and the query's own charge goes.
  void Delivered(Id id);
  // `id` closes: whatever it held or waited for goes (its waiting requests
  // are named in the next Decide's `dropped`). Once per id; again is harmless.
  void Leave(Id id);

  // --- once a turn -----------------------------------------------------------

  // Every decision due at `now`: the closes (each closed connection already
  // counted out here), then the requests that may go, then those that
  // waited too long, and those dropped since the last call. Call again
  // after carrying them out until it is empty: a busy request ends its query.
  Decisions& Decide(Clock::time_point now);

  // --- what the operator sees ------------------------------------------------

  const QueryBudget& Queries() const { return queue; }
  const Requests& DaemonRequests() const { return requests; }
  std::size_t LineHeld() const { return lineBudget.Total(); }
  std::size_t AnswersHeld() const { return answerBudget.Total(); }
  // The daemon's share: its concurrency limit, requests in flight, waiting.
  std::size_t Limit() const { return requests.Limit(); }
  std::size_t InFlight() const { return requests.InFlight(); }
  std::size_t Waiting() const { return requests.Waiting(); }
  // The query budget: bytes charged, and reserved for replies on their way.
  std::size_t BudgetCharged() const { return queue.Charged(); }
  std::size_t BudgetReserved() const { return queue.Reserved(); }

 private:
  enum class Standing { admitted, refusing, lookup };

  struct Record {
    Record(Id id, const PeerAddress& peer, Standing standing) : id(id), peer(peer), standing(standing) {}
    Id id;
    PeerAddress peer;
    Standing standing;
    std::size_t line = 0;
    std::size_t answer = 0;
  };

  void CloseLargest(ByteBudget<Record>& budget, Cause cause);
  void Condemn(Id id, Cause cause);

  std::size_t maxConnections;
  std::size_t maxRefused;
  Admission admission;
  std::size_t refusing = 0;                // refused connections given their line, not yet closed
  std::unordered_map<Id, Record> records;  // every connection let in (or refused with a line) until it leaves
  ByteBudget<Record> lineBudget;
  ByteBudget<Record> answerBudget;  // within the query budget: answers not yet taken
  QueryBudget queue;
  Requests requests;
  QueryRate queryRate;
  Decisions decided;
  std::vector<RequestId> dropped;  // cancelled since the last Decide
  std::vector<Close> lineCloses;
};
