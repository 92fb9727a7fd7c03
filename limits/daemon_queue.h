#pragma once
// The one place that decides which daemon request goes next. The daemon is
// given at most ConcurrencyLimit's number of requests at once; the rest wait
// here, by source (the client's address as the query rate counts it), and
// are taken in turns, one request per source:
//
// - A request of a query already under way goes before a new query's
//   owners request (finishing a query frees its memory): first resolves,
//   then the owners request of a name's other IDNA form, then new owners
//   requests. The two kinds of owners request also need room in the query
//   budget (the caller's `reserve`, which reserves the reply's estimate);
//   while there is none, only resolves go.
// - Within a kind, a source that had nothing waiting of that kind goes
//   ahead of the sources that keep a backlog (fq_codel's new flows), so a
//   client asking one query at a time waits about one daemon reply, not a
//   round of the crowd. A backlogged source, once served, goes behind the
//   other backlogged ones. So that a crowd of such sparse sources cannot
//   shut the backlogged out altogether, the backlogged get every
//   (kSparseInARow + 1)-th turn while both wait.
// - Among sources of the same lane, the one served longest ago goes first,
//   then the one whose request came first; never the one whose address
//   sorts first. A source's last turn is remembered after its last request
//   has gone (for up to maxSources sources, those idle longest forgotten
//   first), so that leaving and coming back gains a source nothing over
//   those that were waiting; a source seen for the first time counts as
//   served when its request came, so that a stream of new addresses (an
//   IPv6 network's many /64s) cannot go ahead of known ones either.
// - A request that has waited longer than maxWait is not sent: Next hands
//   it back as `busy`, and the caller fails it (the client reads that the
//   name service is busy). Two waits do not count: while the daemon is away
//   (between SessionDown and SessionUp) a request waits for it, as the link
//   waits for its next session (the link's own wait fails the requests it
//   holds, and so, in turn, those after them); and while the limit is still
//   climbing from its floor in slow start with the daemon answering (a
//   reply within maxWait), since it doubles each round trip and the wait is
//   the ramp's, not the daemon's saturation: a slow daemon that works on
//   many at once (400 ms a reply) would otherwise turn most of a burst away
//   while its limit climbs.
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
//     `queue.Finished(id, now, answered)` before anything else: `answered`
//     when the daemon replied (a reply refused as too large included), not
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
      File(source, kind, Lane::sparse);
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
    inFlight.emplace(id, limit.Sent(now));
    ServedIdle(from);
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
      if (Expired(records.at(oldest), now)) {
        ++counts.busy;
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
      ++counts.sent;
      Record& record = records.at(id);
      record.ticket = limit.Sent(now);
      return Take(id, Step::send);
    }
    return std::nullopt;
  }

  // The daemon replied to sent request `id` (`answered`), or the link ended
  // it without a reply. Its place at the daemon is free; a reply's time
  // teaches the limit.
  void Finished(Id id, Clock::time_point now, bool answered) {
    const auto found = inFlight.find(id);
    if (found == inFlight.end()) return;
    if (answered) {
      lastAnswer = now;
      limit.Replied(found->second, now);
    } else {
      limit.Ended(found->second);
    }
    inFlight.erase(found);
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

  // The daemon's session came up (again): the limit starts at its floor,
  // and the time away stops counting against the waiting requests.
  void SessionUp(Clock::time_point now) {
    limit.Reset();
    if (awaySince) awayTotal += now - *awaySince;
    awaySince.reset();
    lastAnswer.reset();
  }
  // The daemon's session ended: until SessionUp, no request is turned away.
  void SessionDown(Clock::time_point now) {
    if (!awaySince) awaySince = now;
  }

  // When the oldest waiting request may pass maxWait (Next decides; this
  // may come early, never late); none while none waits or the daemon is away.
  std::optional<Clock::time_point> NextExpiry() const {
    if (byAge.empty() || awaySince) return std::nullopt;
    const Record& oldest = records.at(byAge.front());
    Clock::time_point at = oldest.queuedAt + maxWait + (awayTotal - oldest.awayBefore);
    if (limit.Climbing() && lastAnswer) at = std::max(at, *lastAnswer + maxWait);
    return at;
  }

  std::size_t Waiting() const { return records.size(); }
  std::size_t InFlight() const { return limit.InFlight(); }
  std::size_t Limit() const { return limit.Limit(); }
  const ConcurrencyLimit& Concurrency() const { return limit; }
  const Counts& Totals() const { return counts; }
  // Sources known: those with requests waiting, and those remembered.
  std::size_t Sources() const { return sources.size() + remembered.size(); }

 private:
  // Turns a sparse source may take in a row while backlogged ones wait:
  // a source asking one thing at a time is still served within a few sends,
  // and the backlogged keep a fifth of the daemon whatever crowd of sparse
  // sources comes.
  static constexpr int kSparseInARow = 4;
  static constexpr int kKinds = 3;
  static int index(Kind kind) { return static_cast<int>(kind); }

  enum class Lane : std::uint8_t { sparse, backlogged };

  struct Line {
    std::list<Id> waiting;                                         // first come, first sent
    std::optional<std::pair<std::uint64_t, std::uint64_t>> filed;  // its key in a lane
    Lane lane = Lane::sparse;
  };
  // A source with requests waiting.
  struct SourceState {
    std::uint64_t lastServed = 0;  // the order number of its last send
    Line lines[kKinds];
    int activeLines = 0;  // lines with requests waiting
  };
  using SourceMap = std::map<Source, SourceState>;
  // A source remembered with nothing waiting: only its last turn, and its
  // place among the idle.
  struct Memo {
    std::uint64_t lastServed;
    typename std::list<Source>::iterator idle;
  };

  // Sources with requests of one kind waiting, in the order of their turns:
  // (last served, order of filing), unique, so no tie reaches the source.
  using Key = std::pair<std::uint64_t, std::uint64_t>;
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

  Clock::duration AwayTotal(Clock::time_point now) const {
    return awaySince ? awayTotal + (now - *awaySince) : awayTotal;
  }
  // Waited past maxWait for the daemon's turn: away time and the limit's
  // climb (the daemon answering) do not count.
  bool Expired(const Record& record, Clock::time_point now) const {
    if (awaySince) return false;
    if (limit.Climbing() && lastAnswer && now - *lastAnswer <= maxWait) return false;
    return now - record.queuedAt - (AwayTotal(now) - record.awayBefore) > maxWait;
  }

  // The source's state: found, made from what is remembered of it, or made
  // anew, counting as served now.
  typename SourceMap::iterator Know(const Source& from) {
    auto [source, made] = sources.try_emplace(from);
    if (!made) return source;
    const auto memo = remembered.find(from);
    if (memo == remembered.end()) {
      source->second.lastServed = ++order;
    } else {
      source->second.lastServed = memo->second.lastServed;
      idleSources.erase(memo->second.idle);
      remembered.erase(memo);
    }
    return source;
  }

  // Files the source's line of `kind` in `lane`, by when it was last served.
  void File(typename SourceMap::iterator source, Kind kind, Lane lane) {
    Line& line = source->second.lines[index(kind)];
    const Key key{source->second.lastServed, ++order};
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

  // Takes request `id` out of its line; a sent one stays known in flight.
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
      inFlight.emplace(id, record.ticket);
      // Served: behind the backlogged, if more of its requests wait.
      Unfile(source, record.kind);
      if (!line.waiting.empty()) File(source, record.kind, Lane::backlogged);
    } else if (line.waiting.empty()) {
      Unfile(source, record.kind);
    }
    Step step{what, id, record.kind, record.holder};
    records.erase(found);
    if (line.waiting.empty() && --state.activeLines == 0) Idle(source);
    return step;
  }

  // A source with nothing waiting was served now, while nothing waited at
  // all: a place it keeps from waiting before moves to now. One that never
  // waited gets none (a lookup in an empty table costs nothing, so sources
  // served while the daemon has room cost no bookkeeping), and counts as
  // served when its request comes, should it ever wait, as any source new
  // to the queue does.
  void ServedIdle(const Source& from) {
    if (remembered.empty()) return;
    const auto memo = remembered.find(from);
    if (memo == remembered.end()) return;
    memo->second.lastServed = ++order;
    idleSources.splice(idleSources.end(), idleSources, memo->second.idle);
  }
  // Past maxSources, the sources idle longest are forgotten.
  void Forget() {
    while (remembered.size() > maxSources) {
      remembered.erase(idleSources.front());
      idleSources.pop_front();
    }
  }

  // Nothing of `source` waits any more: only its last turn is kept, and
  // the sources idle longest are forgotten past maxSources.
  void Idle(typename SourceMap::iterator source) {
    const auto idle = idleSources.insert(idleSources.end(), source->first);
    remembered.insert_or_assign(source->first, Memo{source->second.lastServed, idle});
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
  SourceMap sources;                  // with requests waiting
  std::map<Source, Memo> remembered;  // with none
  std::list<Source> idleSources;      // the remembered, idle longest first
  Turns byKind[kKinds];
  std::unordered_map<Id, Record> records;  // waiting requests
  std::list<Id> byAge;                     // waiting requests, oldest first
  std::unordered_multimap<Holder, Id> waitingOf;
  std::unordered_map<Id, ConcurrencyLimit::Ticket> inFlight;
};
