#pragma once
// The one place that decides which daemon request goes next. The daemon is
// given at most ConcurrencyLimit's number of requests at once; the rest wait
// here, by source (the client's address as the query rate counts it), and
// are taken in turns by what their requests cost the daemon (deficit round
// robin, with costs learnt from the replies):
//
// - A request of a query already under way goes before a new query's
//   owners request (finishing a query frees its memory): first resolves,
//   then the owners request of a name's other IDNA form, then new owners
//   requests. The two kinds of owners request also need room in the query
//   budget (the caller's `reserve`, which reserves the reply's estimate);
//   while there is none, only resolves go.
// - Each source is charged what its requests cost (CostOf: the reply's
//   time weighted by its size), an estimate as each goes and the real cost
//   once its reply comes, on a clock of rounds that gives every source a
//   quantum of credit a round (Quantum). What a source has been charged
//   beyond the clock is its debt.
// - Within a kind, a source that had nothing waiting of that kind, and has
//   credit left (a debt under a quantum), goes ahead of the others (fq_codel's
//   new flows), so a client asking one cheap query at a time waits about one
//   daemon reply, not a round of the crowd. A source whose credit is spent
//   comes back among the backlogged, so that a crowd of one-request sources
//   asking a costly name cannot pass for sparse. So that a crowd of sparse
//   sources cannot shut the backlogged out altogether, the backlogged get
//   every (kSparseInARow + 1)-th turn while both wait. The sparse go by
//   what their next request is reckoned to cost beyond their credit, the
//   cheapest first, as it stood when they came: not by the rounds' clock,
//   which serving a deep debt moves on by that debt at once, so that those
//   filed before it would otherwise all go ahead of a cheap request filed
//   after (a crowd turned away busy keeps its credit, and stays sparse).
// - The backlogged go in the order of their debt, the least first: a
//   source whose requests are costly waits its debt out while others'
//   rounds pass; sources asking the same names get the same share. Serving
//   one moves the clock on to where it has credit again.
// - Among sources of the same debt, and among the sparse, the one served
//   longest ago goes first, then the one whose request came first; never
//   the one whose address sorts first. A source's last turn and its debt are
//   remembered after its last request has gone (for up to maxSources
//   sources, those idle longest forgotten first), so that leaving and coming
//   back gains a source nothing over those that were waiting; a source seen
//   for the first time counts as served when its request came and owes
//   nothing, so that a stream of new addresses (an IPv6 network's many
//   /64s) cannot go ahead of known ones either. Credit does not pile up
//   while a source is idle: it comes back with a quantum at most.
// - A request that has waited longer than maxWait is not sent: Next hands
//   it back as `busy`, and the caller fails it (the client reads that the
//   name service is busy). The wait counts whatever held the request back:
//   its turn, the concurrency limit or the query budget. Two waits do not
//   count: while the daemon is away (between SessionDown and SessionUp) a
//   request waits for it, as the link waits for its next session (the
//   link's own wait fails the requests it holds, and so, in turn, those
//   after them); and while the limit, full, is still climbing in slow start
//   with the daemon answering (a reply within maxWait), since it doubles
//   each round trip and the wait is the ramp's, not the daemon's
//   saturation: a slow daemon that works on many at once (400 ms a reply)
//   would otherwise turn most of a burst away while its limit climbs.
//
// Wiring, on the server's loop (one thread):
//   - Each request of a query: `id = queue.SendNow(source, kind, holder,
//     now, reserve)` sends it at once when nothing waits and there is room
//     (what Next would hand out first, without filing it); otherwise
//     `id = queue.Add(source, kind, holder, now)`. The queue keeps only the
//     request's id, holder, source and kind: what is sent (endpoint, body,
//     reply handler) stays with the caller, by id, so no handler of the
//     caller's ever runs or ends inside the queue. Keep the id with the
//     query: it names the request to Cancel and in Finished.
//   - Once per loop turn, at the one point where sends and closes are
//     decided (a prepare handle), and after completions:
//         while (auto step = queue.Next(now, [&](Holder h) { return budget.TryReserve(h); }))
//           step->what == Step::send ? send(step->id) : fail_busy(step->id);
//     Next runs no code of the caller but `reserve`, which must not call
//     the queue; it closes nothing.
//   - The reply handler of a sent request calls
//     `queue.Finished(id, now, answered, bytes)` before anything else:
//     `answered` when the daemon replied (a reply refused as too large
//     included; `bytes`, its size, for its cost), not
//     when the link failed it without the daemon's word. Take `now` from
//     std::chrono::steady_clock::now() as the reply is read: the loop's
//     cached time has a millisecond's grain, coarser than a fast daemon's
//     reply.
//   - A waiting request whose query ended (its client left): Cancel(id),
//     or CancelHolder(holder) for all of a connection's. A request already
//     sent cannot be taken back; its Finished still comes.
//   - The daemon link's session came up (again): SessionUp(now); it ended:
//     SessionDown(now).
//   - A timer at NextExpiry() makes the loop turn when nothing else would,
//     so that a stalled daemon cannot keep a waiting request past its bound.
//
// Source: an ordered key (operator<=>) no stranger can make collide, copied
// into the queue. Pure: no sockets, time passed in.

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "limits/concurrency_limit.h"
#include "limits/request_kind.h"

struct DaemonQueueOptions {
  std::size_t concurrencyFloor = 2;
  std::size_t concurrencyCeiling = 1024;
  std::chrono::milliseconds maxWait{1000};
  std::size_t maxSources = 16384;
};

template <class Source>
class DaemonQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;
  // Whose budget reservation an owners request takes (a connection's id).
  using Holder = std::uint64_t;
  using Kind = RequestKind;
  // What a request cost the daemon, in the queue's units (see Cost).
  using Cost = std::int64_t;

  struct Step {
    enum What : std::uint8_t { send, busy } what;
    Id id;
    Kind kind;
    Holder holder;
  };

  struct Counts {
    std::uint64_t added = 0;
    std::uint64_t sent = 0;
    std::uint64_t busy = 0;       // waited past maxWait, not sent
    std::uint64_t cancelled = 0;  // their query ended while they waited
  };

  explicit DaemonQueue(const DaemonQueueOptions& options)
      : limit(options.concurrencyFloor, options.concurrencyCeiling),
        maxWait(options.maxWait),
        maxSources(std::max<std::size_t>(options.maxSources, 1)) {}
  DaemonQueue(const DaemonQueue&) = delete;
  DaemonQueue& operator=(const DaemonQueue&) = delete;

  // What a reply costs: its time at the daemon (send to reply, in
  // microseconds), weighted by its size, one more time for each
  // kCostPageBytes. The time is what the daemon gave it, but under
  // saturation most of it is the queue at the daemon, which a small reply
  // waits through as long as a large one; the size is the reply's own, and
  // is what reading, holding and writing it costs here (a reply holds the
  // query budget in proportion). Together a reply of 10,000 objects counts
  // hundreds of times one of two records, on a fast daemon and a slow one.
  static Cost CostOf(Clock::duration replyTime, std::size_t replyBytes) {
    const auto micros =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(replyTime).count(), 1);
    return micros + micros * static_cast<std::int64_t>(replyBytes / kCostPageBytes);
  }

  // A request ready to go: it waits until Next hands it out.
  Id Add(const Source& from, Kind kind, Holder holder, Clock::time_point now) {
    const Id id = ++lastId;
    ++counts.added;
    auto source = Know(from);
    SourceState& state = source->second;
    Line& line = state.lines[index(kind)];
    Record& record = records.emplace(id, Record{source, kind, holder, now, AwayTotal(now)}).first->second;
    const bool wasEmpty = line.waiting.empty();
    record.inLine = line.waiting.insert(line.waiting.end(), id);
    record.inAge = byAge.insert(byAge.end(), id);
    waitingOf.emplace(holder, id);
    if (wasEmpty) {
      ++state.activeLines;
      // Sparse only with credit left: a source that spent it (a costly
      // request just before) waits its turn among the backlogged.
      File(source, kind, HasCredit(state) ? Lane::sparse : Lane::backlogged);
    }
    return id;
  }

  // A request that finds nothing waiting goes at once when the limit has
  // room and, for an owners request, `reserve(holder)` gives true: the one
  // Next would hand out first, without the cost of filing it. Its id, sent
  // (Finished comes for it as for any); none: Add it.
  template <class Reserve>
  std::optional<Id> SendNow(const Source& from, Kind kind, Holder holder, Clock::time_point now, Reserve&& reserve) {
    if (!records.empty() || !limit.Room()) return std::nullopt;
    if (kind != Kind::resolve && !reserve(holder)) return std::nullopt;
    const Id id = ++lastId;
    ++counts.added;
    ++counts.sent;
    inFlight.emplace(id, AtDaemon{limit.Sent(now), ServedIdle(from)});
    return id;
  }

  // What to do next: a request that waited past maxWait (busy), or the next
  // request to send, when the limit has room and, for an owners request,
  // `reserve(holder)` gives true (it reserves the room). None: nothing to do
  // until something is added, finishes, or expires (NextExpiry).
  template <class Reserve>
  std::optional<Step> Next(Clock::time_point now, Reserve&& reserve) {
    if (!byAge.empty()) {
      const Id oldest = byAge.front();
      if (Record& record = records.at(oldest); Expired(record, now)) {
        ++counts.busy;
        // Its client's answer, the busy line, counts as its source's turn:
        // should it ask again it goes behind those still waiting, so that
        // a crowd turned away in turn cannot keep a newcomer behind it.
        record.source->second.lastServed = ++order;
        return Take(oldest, Step::busy);
      }
    }
    if (!limit.Room()) return std::nullopt;
    for (const Kind kind : {Kind::resolve, Kind::other_form_owners, Kind::owners}) {
      Turns& turns = byKind[index(kind)];
      const std::optional<Lane> lane = turns.LaneToServe();
      if (!lane) continue;
      const auto source = turns.lanes[static_cast<int>(*lane)].begin()->second;
      const Id id = source->second.lines[index(kind)].waiting.front();
      if (kind != Kind::resolve && !reserve(records.at(id).holder)) break;  // no room for any owners request
      turns.Served(*lane);
      // The rounds pass until the first of the backlogged has credit again.
      if (*lane == Lane::backlogged) clock = std::max(clock, source->second.charged - Quantum());
      ++counts.sent;
      Record& record = records.at(id);
      record.ticket = limit.Sent(now);
      return Take(id, Step::send);
    }
    return std::nullopt;
  }

  // The daemon replied to sent request `id` (`answered`, with `replyBytes`
  // of reply), or the link ended it without a reply. Its place at the
  // daemon is free; a reply's time teaches the limit, and its cost is
  // charged to its source in place of the estimate charged as it went.
  void Finished(Id id, Clock::time_point now, bool answered, std::size_t replyBytes = 0) {
    const auto found = inFlight.find(id);
    if (found == inFlight.end()) return;
    const AtDaemon sent = found->second;
    inFlight.erase(found);
    if (!answered) {
      limit.Ended(sent.ticket);
      return;
    }
    lastAnswer = now;
    limit.Replied(sent.ticket, now);
    const Cost cost = CostOf(now - sent.ticket.sentAt, replyBytes);
    averageCost = averageCost > 0 ? averageCost + (cost - averageCost) / kAverageReplies : cost;
    if (sent.source) Charge(*sent.source, sent.estimate, cost);
  }

  // A waiting request whose query ended: forgotten. False for a request
  // not waiting (sent, or unknown).
  bool Cancel(Id id) {
    if (!records.contains(id)) return false;
    ++counts.cancelled;
    Take(id, Step::busy);
    return true;
  }
  // All waiting requests of `holder`, as Cancel: their ids.
  std::vector<Id> CancelHolder(Holder holder) {
    std::vector<Id> dropped;
    for (auto range = waitingOf.equal_range(holder); range.first != range.second;
         range = waitingOf.equal_range(holder)) {
      dropped.push_back(range.first->second);
      Cancel(range.first->second);
    }
    return dropped;
  }

  // The daemon's session came up (again): the limit starts again from half
  // of what it had learnt (ConcurrencyLimit::Reset), and the time away
  // stops counting against the waiting requests.
  void SessionUp(Clock::time_point now) {
    limit.Reset();
    if (awaySince) awayTotal += now - *awaySince;
    awaySince.reset();
    lastAnswer.reset();
  }
  // The daemon's session ended: until SessionUp, no request is turned away.
  void SessionDown(Clock::time_point now) {
    if (awaySince) return;
    awaySince = now;
    limit.Away();
  }

  // When the oldest waiting request may pass maxWait (Next decides; this
  // may come early, never late); none while none waits or the daemon is away.
  std::optional<Clock::time_point> NextExpiry() const {
    if (byAge.empty() || awaySince) return std::nullopt;
    const Record& oldest = records.at(byAge.front());
    Clock::time_point at = oldest.queuedAt + maxWait + (awayTotal - oldest.awayBefore);
    if (RampHolds() && lastAnswer) at = std::max(at, *lastAnswer + maxWait);
    return at;
  }

  std::size_t Waiting() const { return records.size(); }
  std::size_t InFlight() const { return limit.InFlight(); }
  std::size_t Limit() const { return limit.Limit(); }
  const ConcurrencyLimit& Concurrency() const { return limit; }
  const Counts& Totals() const { return counts; }
  // Sources known: those with requests waiting, and those remembered.
  std::size_t Sources() const { return sources.size() + remembered.size(); }
  // What `from` owes beyond the round's clock (its deficit, negated: at or
  // above Quantum() its credit is spent); none for a source not known.
  std::optional<Cost> Owed(const Source& from) const {
    if (const auto found = sources.find(from); found != sources.end()) return found->second.charged - clock;
    if (const auto memo = remembered.find(from); memo != remembered.end()) return memo->second.charged - clock;
    return std::nullopt;
  }
  // The credit a source is given each round: about four replies of one
  // page (CostOf counts it twice its time) at the daemon's best time (1 ms
  // before one is known). A client
  // asking one small name at a time spends less than that between rounds,
  // even when its reply waited behind others at the daemon (a reply under
  // load comes within about three times the best, the limit's tolerance),
  // and so stays sparse; a reply of 10,000 objects spends hundreds of
  // rounds' credit, which its source then waits out.
  Cost Quantum() const {
    const auto best = limit.Best();
    const Cost micros = best ? std::chrono::duration_cast<std::chrono::microseconds>(*best).count() : 1000;
    return std::max<Cost>(kQuantumReplies * 2 * std::max<Cost>(micros, 1), kMinQuantum);
  }

 private:
  // Turns a sparse source may take in a row while backlogged ones wait:
  // a source asking one thing at a time is still served within a few sends,
  // and the backlogged keep a fifth of the daemon whatever crowd of sparse
  // sources comes.
  static constexpr int kSparseInARow = 4;
  static constexpr int kKinds = 3;
  // See CostOf: a reply's time counts once more for each page of its size.
  static constexpr std::size_t kCostPageBytes = 256;
  // See Quantum.
  static constexpr Cost kQuantumReplies = 4;
  static constexpr Cost kMinQuantum = 100;  // microseconds: a loop turn or two
  // The average cost follows a reply by 1/kAverageReplies of the difference.
  static constexpr Cost kAverageReplies = 16;
  static int index(Kind kind) { return static_cast<int>(kind); }

  enum class Lane : std::uint8_t { sparse, backlogged };

  // A line's place in its lane: (what its source owes, for the backlogged;
  // its last turn; the order of filing), unique, so no tie reaches the
  // source.
  using Key = std::tuple<Cost, std::uint64_t, std::uint64_t>;
  struct Line {
    std::list<Id> waiting;     // first come, first sent
    std::optional<Key> filed;  // its key in a lane
    Lane lane = Lane::sparse;
  };
  // A source with requests waiting.
  struct SourceState {
    std::uint64_t lastServed = 0;  // the order number of its last send
    Cost charged = 0;              // on the round's clock: beyond it, owed
    Cost estimate = 0;             // what its next request is reckoned to cost (0: none yet)
    Line lines[kKinds];
    int activeLines = 0;  // lines with requests waiting
  };
  using SourceMap = std::map<Source, SourceState>;
  // A source remembered with nothing waiting: its last turn, what it owes,
  // and its place among the idle.
  struct Memo {
    std::uint64_t lastServed;
    Cost charged;
    Cost estimate;
    typename std::list<Source>::iterator idle;
  };

  // Sources with requests of one kind waiting, in the order of their turns.
  struct Turns {
    std::map<Key, typename SourceMap::iterator> lanes[2];
    int sparseInARow = 0;

    std::optional<Lane> LaneToServe() const {
      const bool sparse = !lanes[0].empty();
      const bool backlogged = !lanes[1].empty();
      if (sparse && (!backlogged || sparseInARow < kSparseInARow)) return Lane::sparse;
      if (backlogged) return Lane::backlogged;
      return std::nullopt;
    }
    void Served(Lane lane) { sparseInARow = lane == Lane::sparse ? sparseInARow + 1 : 0; }
  };

  struct Record {
    typename SourceMap::iterator source;
    Kind kind;
    Holder holder;
    Clock::time_point queuedAt;
    Clock::duration awayBefore;  // the daemon's time away before it came
    typename std::list<Id>::iterator inLine{};
    std::list<Id>::iterator inAge{};
    ConcurrencyLimit::Ticket ticket{};
  };
  // A request at the daemon: its ticket, and the source charged for it
  // with the estimate charged (none: a source never known, which costs no
  // bookkeeping).
  struct AtDaemon {
    ConcurrencyLimit::Ticket ticket;
    std::optional<Source> source;
    Cost estimate = 0;
  };

  Clock::duration AwayTotal(Clock::time_point now) const {
    return awaySince ? awayTotal + (now - *awaySince) : awayTotal;
  }
  // The limit's slow-start climb is what holds requests back: it is in use
  // and still doubling each round trip. Then a wait is the ramp's, not the
  // daemon's saturation. A limit that the query budget keeps half empty is
  // no excuse: that wait counts.
  bool RampHolds() const { return limit.Climbing(); }
  // Waited past maxWait, for its turn or for the query budget alike. The
  // daemon's time away does not count (the link's own wait for it bounds
  // the requests it holds, and in turn these), nor the ramp's climb while
  // the daemon answers (a reply within maxWait).
  bool Expired(const Record& record, Clock::time_point now) const {
    if (awaySince) return false;
    if (RampHolds() && lastAnswer && now - *lastAnswer <= maxWait) return false;
    return now - record.queuedAt - (AwayTotal(now) - record.awayBefore) > maxWait;
  }

  bool HasCredit(const SourceState& state) const { return state.charged - clock < Quantum(); }
  // A source's own estimate; for one not yet measured, what replies cost
  // on average lately, so that a new source is reckoned as costly as the
  // crowd it comes with (before any reply, nothing: then no source is
  // known, and the order is first come).
  Cost EstimateOf(Cost estimate) const { return estimate > 0 ? estimate : averageCost; }

  // The source's state: found, made from what is remembered of it, or made
  // anew (owing nothing, and counting as served now for ties). Credit does
  // not pile up while idle: a source owes at least the round's clock.
  typename SourceMap::iterator Know(const Source& from) {
    auto [source, made] = sources.try_emplace(from);
    if (!made) return source;
    SourceState& state = source->second;
    const auto memo = remembered.find(from);
    if (memo == remembered.end()) {
      state.lastServed = ++order;
      state.charged = clock;
    } else {
      state.lastServed = memo->second.lastServed;
      state.charged = std::max(memo->second.charged, clock);
      state.estimate = memo->second.estimate;
      idleSources.erase(memo->second.idle);
      remembered.erase(memo);
    }
    return source;
  }

  // The reply's cost replaces the estimate charged as it went, wherever
  // the source is now (waiting, or remembered); a source forgotten
  // meanwhile owes nothing.
  void Charge(const Source& from, Cost estimate, Cost cost) {
    // The next request is reckoned at about the last ones' cost.
    const auto settle = [&](Cost& charged, Cost& known) {
      charged += cost - estimate;
      known = known > 0 ? (known + cost) / 2 : cost;
    };
    if (const auto found = sources.find(from); found != sources.end()) {
      settle(found->second.charged, found->second.estimate);
      Refile(found);
      return;
    }
    if (const auto memo = remembered.find(from); memo != remembered.end()) {
      settle(memo->second.charged, memo->second.estimate);
    }
  }

  // Files the source's line of `kind` in `lane`, by where its next request
  // would finish (what it owes, and what that request is reckoned to cost):
  // on the rounds' clock among the backlogged, beyond the clock as it is now
  // among the sparse (see the top); then by when it was last served.
  void File(typename SourceMap::iterator source, Kind kind, Lane lane) {
    Line& line = source->second.lines[index(kind)];
    const SourceState& state = source->second;
    const Cost owed = std::max<Cost>(state.charged - clock, 0);
    const Cost finish = (lane == Lane::sparse ? owed : std::max(state.charged, clock)) + EstimateOf(state.estimate);
    const Key key{finish, state.lastServed, ++order};
    byKind[index(kind)].lanes[static_cast<int>(lane)].emplace(key, source);
    line.filed = key;
    line.lane = lane;
  }
  void Unfile(typename SourceMap::iterator source, Kind kind) {
    Line& line = source->second.lines[index(kind)];
    if (!line.filed) return;
    byKind[index(kind)].lanes[static_cast<int>(line.lane)].erase(*line.filed);
    line.filed.reset();
  }
  // What the source owes changed: its lines move with it, each in its lane.
  void Refile(typename SourceMap::iterator source) {
    for (int k = 0; k < kKinds; ++k) {
      const Line& line = source->second.lines[k];
      if (!line.filed) continue;
      const Lane lane = line.lane;
      Unfile(source, static_cast<Kind>(k));
      File(source, static_cast<Kind>(k), lane);
    }
  }

  // Takes request `id` out of its line; a sent one stays known in flight,
  // its source charged its estimate until the reply says what it cost.
  Step Take(Id id, typename Step::What what) {
    const auto found = records.find(id);
    Record& record = found->second;
    const auto source = record.source;
    SourceState& state = source->second;
    Line& line = state.lines[index(record.kind)];
    line.waiting.erase(record.inLine);
    byAge.erase(record.inAge);
    for (auto range = waitingOf.equal_range(record.holder); range.first != range.second; ++range.first) {
      if (range.first->second == id) {
        waitingOf.erase(range.first);
        break;
      }
    }
    if (what == Step::send) {
      state.lastServed = ++order;
      const Cost estimate = EstimateOf(state.estimate);
      state.charged = std::max(state.charged, clock) + estimate;
      inFlight.emplace(id, AtDaemon{record.ticket, source->first, estimate});
      // Served: behind the backlogged, if more of its requests wait.
      Unfile(source, record.kind);
      if (!line.waiting.empty()) File(source, record.kind, Lane::backlogged);
      Refile(source);
    } else if (line.waiting.empty()) {
      Unfile(source, record.kind);
    }
    Step step{what, id, record.kind, record.holder};
    records.erase(found);
    if (line.waiting.empty() && --state.activeLines == 0) Idle(source);
    return step;
  }

  // A source with nothing waiting was served now, while nothing waited at
  // all: a source remembered is charged, as for any send, and its last
  // turn moves to now. One that never waited gets no bookkeeping (a lookup
  // in an empty table costs nothing, so sources served while the daemon has
  // room cost none), and counts as new should it ever wait. The source to
  // charge for the reply, if any.
  std::optional<Source> ServedIdle(const Source& from) {
    if (remembered.empty()) return std::nullopt;
    const auto memo = remembered.find(from);
    if (memo == remembered.end()) return std::nullopt;
    memo->second.lastServed = ++order;
    memo->second.charged = std::max(memo->second.charged, clock) + EstimateOf(memo->second.estimate);
    idleSources.splice(idleSources.end(), idleSources, memo->second.idle);
    return from;
  }
  // Past maxSources, the sources idle longest are forgotten.
  void Forget() {
    while (remembered.size() > maxSources) {
      remembered.erase(idleSources.front());
      idleSources.pop_front();
    }
  }

  // Nothing of `source` waits any more: only its last turn and what it owes
  // are kept, and the sources idle longest are forgotten past maxSources.
  void Idle(typename SourceMap::iterator source) {
    const auto idle = idleSources.insert(idleSources.end(), source->first);
    const SourceState& state = source->second;
    remembered.insert_or_assign(source->first, Memo{state.lastServed, state.charged, state.estimate, idle});
    sources.erase(source);
    Forget();
  }

  ConcurrencyLimit limit;
  std::chrono::milliseconds maxWait;
  std::size_t maxSources;
  Counts counts;
  std::optional<Clock::time_point> awaySince;   // the daemon's session is down since
  Clock::duration awayTotal{};                  // time away, summed over past absences
  std::optional<Clock::time_point> lastAnswer;  // the daemon's last reply this session
  Id lastId = 0;
  std::uint64_t order = 0;            // counts sends and filings: the turns' clock
  Cost clock = 0;                     // the rounds' clock: credit given to every source so far
  Cost averageCost = 0;               // of recent replies (0: none yet)
  SourceMap sources;                  // with requests waiting
  std::map<Source, Memo> remembered;  // with none
  std::list<Source> idleSources;      // the remembered, idle longest first
  Turns byKind[kKinds];
  std::unordered_map<Id, Record> records;  // waiting requests
  std::list<Id> byAge;                     // waiting requests, oldest first
  std::unordered_multimap<Holder, Id> waitingOf;
  std::unordered_map<Id, AtDaemon> inFlight;
};
