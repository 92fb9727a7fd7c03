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
//   if (governor.Request(id, kind, payload, now).what == go) send();   // or sent from a later Decide
//   governor.Finished(requestId, now, answered);  // first thing in its reply handler
//   governor.Charge(id, bytes);  governor.Delivered(id);  governor.Leave(id);
//   const auto& decided = governor.Decide(now);   // once a turn: close, then send or fail
//
// `Queue` holds what queries hold (TryReserve, Charge, Release, Over,
// Largest), keyed by Id; `Payload` is what the caller needs to send a
// daemon request, only kept here. Pure: no sockets, no clock of its own.
// Loop thread only.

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
#include "limits/query_rate.h"

template <class Queue, class Payload>
class Governor {
 public:
  using Id = std::uint64_t;
  using Requests = DaemonQueue<PeerAddress, Payload>;
  using RequestId = typename Requests::Id;
  using RequestKind = typename Requests::Kind;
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
  // A daemon request to send now; its reply handler calls Finished(id).
  struct Send {
    RequestId id;
    Payload payload;
  };
  // What one Decide chose, valid until the next call. The closes first:
  // carry them out, then the sends, then fail the busy requests (they
  // waited past their bound and are not sent).
  struct Decisions {
    std::vector<Close> closes;
    std::vector<Send> sends;
    std::vector<Payload> busy;
    bool Empty() const { return closes.empty() && sends.empty() && busy.empty(); }
  };

  Governor(const Limits& limits, std::size_t firstReplyEstimate)
      : maxConnections(limits.maxConnections),
        maxRefused(limits.maxRefusedConnections),
        admission(limits.maxConnections, limits.maxConnectionsPerAddress, limits.maxConnectionsPerProxy),
        lineBudget(limits.maxPendingLineBytes),
        answerBudget(limits.maxPendingAnswerBytes),
        queue(limits.maxQueryBytes, firstReplyEstimate, limits.minReplyEstimate),
        requests(DaemonQueueOptions{limits.daemonConcurrencyFloor, limits.daemonConcurrencyCeiling,
                                    limits.daemonQueueWait, limits.daemonQueueSources}),
        queryRate(limits.queryRate, limits.queryBurst, limits.maxRateAddresses) {}
  Governor(const Governor&) = delete;
  Governor& operator=(const Governor&) = delete;

  // --- the door -------------------------------------------------------------

  // At the cap in all: only then is a room maker worth looking for.
  bool AtCap() const { return admission.Open() >= maxConnections; }
  // Connection `id` from `peer` asks to come in; `roomCanBeMade`: another may
  // give up its slot (the caller closes it on evict_then_admit). An admitted
  // connection holds its slot, a refused one given its line holds a place
  // among the refused, until Leave.
  Entry Enter(Id id, const PeerAddress& peer, bool roomCanBeMade) {
    Entry entry{admission.Consider(peer, roomCanBeMade)};
    Standing standing = Standing::admitted;
    if (entry.door == Door::refuse_address || entry.door == Door::refuse_full) {
      entry.withLine = refusing < maxRefused;
      if (!entry.withLine) return entry;  // holds nothing: closed at once
      standing = Standing::refusing;
      ++refusing;
    } else {
      admission.Add(peer);
    }
    records.try_emplace(id, id, peer, standing);
    return entry;
  }
  // A lookup that has no connection of its own here (an HTTP request: its
  // connection came in through `Admit`): it holds its query's share of the
  // query budget and waits its turn for room as a connection's query does,
  // but takes no place at the door. Ended by Leave, as any.
  void EnterLookup(Id id, const PeerAddress& peer) { records.try_emplace(id, id, peer, Standing::lookup); }
  // The door for a connection that the governor does not otherwise follow
  // (an HTTP connection, whose requests enter as lookups): true, and it
  // holds its slot until Release of the same peer; false, refused.
  bool Admit(const PeerAddress& peer) {
    const Door door = admission.Consider(peer, false);
    if (door != Door::admit) return false;
    admission.Add(peer);
    return true;
  }
  void Release(const PeerAddress& peer) { admission.Remove(peer); }
  // Connection `id`, admitted from a trusted proxy, is `client`'s from now
  // on (the proxy's PROXY header named it): its slot moves from the proxy's
  // address to the client's, and its queries are the client's (the rate,
  // the daemon queue's source). refuse_address, and nothing changes, when
  // the client's address is at its cap: the caller ends it with the refusal.
  Door Rebind(Id id, const PeerAddress& client) {
    const auto found = records.find(id);
    if (found == records.end() || found->second.standing != Standing::admitted) return Door::refuse_full;
    Record& record = found->second;
    admission.Remove(record.peer);  // so the cap in all has room: only the client's own cap can refuse
    const Door door = admission.Consider(client, false);
    record.peer = door == Door::admit ? client : record.peer;
    admission.Add(record.peer);
    return door;
  }
  // The address with the most open connections, for the operator.
  std::optional<std::pair<PeerAddress, std::size_t>> Busiest() const { return admission.Busiest(); }
  std::size_t Open() const { return admission.Open(); }
  std::size_t Refusing() const { return refusing; }

  // --- what connections and queries hold and want ---------------------------

  // `id` holds `bytes` of its line now (the name, once the line is
  // complete). Past the line budget, the holders to close now, largest first
  // and each counted out already; `id` may be among them. Valid until the
  // next call.
  const std::vector<Close>& HoldLine(Id id, std::size_t bytes) {
    lineCloses.clear();
    const auto found = records.find(id);
    if (found == records.end()) return lineCloses;
    Record& record = found->second;
    lineBudget.Change(record, record.line, bytes);
    const bool grew = bytes > record.line;
    record.line = bytes;
    while (grew && lineBudget.Over()) {
      const Id largest = lineBudget.Largest()->id;
      lineCloses.push_back({largest, Cause::line_budget});
      Leave(largest);
    }
    return lineCloses;
  }
  // `id` holds `bytes` of its answer not yet taken by its client. The
  // answer waiting for its client is the last of what its query holds.
  void HoldAnswer(Id id, std::size_t bytes) {
    const auto found = records.find(id);
    if (found == records.end()) return;
    Record& record = found->second;
    answerBudget.Change(record, record.answer, bytes);
    record.answer = bytes;
    if (bytes == 0) {
      queue.Release(id);
    } else {
      queue.Charge(id, bytes);
    }
  }
  // Takes a token of the query rate of `id`'s address at `now` (ms of a
  // steady clock); false, over the rate or not known.
  bool TakeQueryToken(Id id, std::uint64_t now) {
    const auto found = records.find(id);
    return found != records.end() && queryRate.TryTake(found->second.peer, now);
  }
  // The same for `peer`'s address, for a front end that knows its client
  // only by address (behind a local proxy, the client the proxy names).
  bool TakeQueryToken(const PeerAddress& peer, std::uint64_t now) { return queryRate.TryTake(peer, now); }
  enum class Asked {
    go,    // nothing waits and there is room: send it now (it is counted in flight)
    wait,  // it waits, by its source, for a Decide to hand it back
    drop,  // its connection is not known (gone): never sent
  };
  struct Asking {
    Asked what;
    RequestId id = 0;  // with go: what its reply handler passes to Finished
  };
  // A daemon request of `id`'s query wants to go out. `payload` is taken
  // only when it waits; with go the caller sends it, with drop it goes.
  Asking Request(Id id, RequestKind kind, Payload& payload, Clock::time_point now) {
    const auto found = records.find(id);
    if (found == records.end()) return {Asked::drop};
    const auto reserve = [this](Id holder) { return queue.TryReserve(holder); };
    if (const auto sent = requests.SendNow(found->second.peer, kind, id, now, reserve)) return {Asked::go, *sent};
    requests.Add(found->second.peer, kind, id, std::move(payload), now);
    return {Asked::wait};
  }
  // The daemon replied to sent request `id` (`answered`), or the link ended
  // it without the daemon's word; `now` as the reply is read.
  void Finished(RequestId id, Clock::time_point now, bool answered) { requests.Finished(id, now, answered); }
  // The daemon's session came (back) up: its concurrency starts again at
  // the floor; or it ended: until it is back, no waiting request is turned
  // away busy (the link's own wait for the daemon bounds theirs).
  void Session(bool up, Clock::time_point now) {
    if (up) {
      requests.SessionUp(now);
    } else {
      requests.SessionDown(now);
    }
  }
  // When a waiting request passes its bound: a Decide is due then.
  std::optional<Clock::time_point> NextExpiry() const { return requests.NextExpiry(); }

  // `id`'s query holds `bytes` now (its reply being read, its answer
  // growing). False when `id` is not known: its query is to end.
  bool Charge(Id id, std::size_t bytes) {
    if (!records.contains(id)) return false;
    queue.Charge(id, bytes);
    return true;
  }
  // `id`'s answer is handed to its connection: from here the answer is the
  // connection's share (Hold), and the query's own charge goes.
  void Delivered(Id id) {
    if (records.contains(id)) queue.Charge(id, 0);
  }
  // `id` closes: whatever it held or waited for goes. Once per id; again is harmless.
  void Leave(Id id) {
    const auto found = records.find(id);
    if (found == records.end()) return;
    Record& record = found->second;
    if (record.standing == Standing::admitted) admission.Remove(record.peer);
    if (record.standing == Standing::refusing) --refusing;
    lineBudget.Change(record, record.line, 0);
    answerBudget.Change(record, record.answer, 0);
    queue.Release(id);
    records.erase(found);
    // Its waiting requests go unsent; their payloads end here, outside the queue.
    const std::vector<Payload> dropped = requests.CancelHolder(id);
  }

  // --- once a turn -----------------------------------------------------------

  // Every decision due at `now`: the closes (each closed connection already
  // counted out here), then the requests that may go, then those that
  // waited too long. The caller moves the payloads out. Call again after
  // carrying them out until it is empty: a busy request ends its query.
  Decisions& Decide(Clock::time_point now) {
    decided.closes.clear();
    decided.sends.clear();
    decided.busy.clear();
    CloseLargest(answerBudget, Cause::answer_budget);
    while (queue.Over()) {
      const auto holder = queue.Largest();
      if (!holder) break;                // reservations alone: the replies they wait for will be charged
      if (!records.contains(*holder)) {  // not a connection's: cannot happen, but never loop on it
        queue.Release(*holder);
        continue;
      }
      Condemn(*holder, Cause::query_budget);
    }
    const auto reserve = [this](Id holder) { return queue.TryReserve(holder); };
    while (auto step = requests.Next(now, reserve)) {
      if (step->what == Requests::Step::send) {
        decided.sends.push_back({step->id, std::move(step->payload)});
      } else {
        decided.busy.push_back(std::move(step->payload));
      }
    }
    return decided;
  }

  const Queue& Queries() const { return queue; }
  const Requests& DaemonRequests() const { return requests; }
  std::size_t LineHeld() const { return lineBudget.Total(); }
  std::size_t AnswersHeld() const { return answerBudget.Total(); }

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

  void CloseLargest(ByteBudget<Record>& budget, Cause cause) {
    while (budget.Over()) {
      const Record* largest = budget.Largest();
      Condemn(largest->id, cause);
    }
  }

  void Condemn(Id id, Cause cause) {
    decided.closes.push_back({id, cause});
    Leave(id);
  }

  std::size_t maxConnections;
  std::size_t maxRefused;
  Admission admission;
  std::size_t refusing = 0;                // refused connections given their line, not yet closed
  std::unordered_map<Id, Record> records;  // every connection let in (or refused with a line) until it leaves
  ByteBudget<Record> lineBudget;
  ByteBudget<Record> answerBudget;  // within the query budget: answers not yet taken
  Queue queue;
  Requests requests;
  QueryRate queryRate;
  Decisions decided;
  std::vector<Close> lineCloses;
};
