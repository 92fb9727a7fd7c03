#pragma once
// The bytes every query holds, from its owners reply to its last written
// byte, under one ceiling; and the owners requests that wait for room.
//
// A query asks before its owners request is sent. It goes at once when the
// total plus an estimate of what its reply will cost fits under the ceiling
// and no one waits; the estimate is then reserved for it, so that the
// requests in flight cannot together bring more than the ceiling. Otherwise
// it waits with the others from its source address, and the addresses take
// turns: the one whose queries hold the least goes first, and among equals
// the one served longest ago (round-robin). So a crowd behind a few
// addresses cannot hold back another address, and a client that holds
// nothing is next whatever the crowd has queued. Once its reply comes the
// query is charged what it holds instead, and each charge teaches the
// estimate: the largest of the recent ones, never below a floor. When the
// charges pass the ceiling all the same, the caller closes the largest
// holders first.
//
//   if (budget.Ask(query, address)) send(query);
//   budget.Charge(query, bytes);           // as the reply is read and the answer grows
//   budget.Release(query);                 // written, or closed
//   while (auto next = budget.NextToSend()) send(*next);
//
// With the daemon queue (limits/daemon_queue.h) deciding what is sent, the
// waiting line here is not used: the queue asks TryReserve for each owners
// request it would send, and Ask and NextToSend, with the address turns
// behind them, go once the server sends through the queue.
//
// Holder is a small ordered and hashable key that no stranger picks (a
// connection's id). Pure: no sockets. Loop thread only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "limits/byte_budget.h"
#include "limits/peer_address.h"

template <class Holder>
class QueryBudget {
 public:
  // `firstEstimate` stands for a reply's cost until one has been seen: the
  // most one reply can cost, so that a burst before the first reply cannot
  // pass the ceiling either. The estimate never falls below
  // `estimateFloor` (Limits::minReplyEstimate), however small the replies
  // it learnt from: a thousand tiny replies must not let a burst of
  // requests whose replies are large go out together.
  QueryBudget(std::size_t ceiling, std::size_t firstEstimate, std::size_t estimateFloor = 0)
      : ceiling(ceiling), floor(estimateFloor), earlier(firstEstimate) {}

  // True when a reply fits now, and then its estimate is reserved for
  // `holder` (once more, for a holder that has a reply already): the daemon
  // queue's question before it sends an owners request.
  bool TryReserve(Holder holder) {
    if (!Fits()) return false;
    Reserve(holder, records[holder]);
    return true;
  }

  // True: send now (the estimate is reserved). False: `holder` waits its
  // turn behind the others from `from` until NextToSend gives it.
  bool Ask(Holder holder, const PeerAddress& from) {
    Record& record = records[holder];
    if (!record.from) {
      record.from = from;
      ++addresses.try_emplace(from).first->second.holders;
    }
    if (waitingCount == 0 && Fits()) {
      Reserve(holder, record);
      return true;
    }
    auto address = addresses.try_emplace(from).first;
    Unqueue(*address);
    address->second.waiters.push_back(holder);
    Queue(*address);
    record.waiting = true;
    ++waitingCount;
    return false;
  }

  // The next query to send, its estimate reserved, when one waits and there
  // is room. Call it until it gives none after anything was released or
  // charged less.
  std::optional<Holder> NextToSend() {
    if (waitingCount == 0 || !Fits()) return std::nullopt;
    const auto address = addresses.find(std::get<2>(*turns.begin()));
    Unqueue(*address);
    AddressState& state = address->second;
    const Holder holder = state.waiters.front();
    state.waiters.pop_front();
    --waitingCount;
    state.lastTurn = ++turnsGiven;
    Queue(*address);  // behind the others, if more of it wait
    Record& record = records[holder];
    record.waiting = false;
    Reserve(holder, record);
    return holder;
  }

  // What `holder` holds now, in place of its reservation and of what it was
  // charged before.
  void Charge(Holder holder, std::size_t bytes) {
    Record& record = records[holder];
    if (bytes != 0) Learn(bytes);
    reserved -= record.reserved;
    charged = charged - record.charged + bytes;
    record.reserved = 0;
    record.charged = bytes;
    Rank(holder, record);
  }

  // `holder` holds nothing any more, or no longer waits.
  void Release(Holder holder) {
    const auto found = records.find(holder);
    if (found == records.end()) return;
    Record& record = found->second;
    if (record.waiting) StopWaiting(holder, *record.from);
    reserved -= record.reserved;
    charged -= record.charged;
    record.reserved = record.charged = 0;
    Rank(holder, record);
    if (record.from) {
      const auto address = addresses.find(*record.from);
      if (--address->second.holders == 0 && address->second.held == 0 && address->second.waiters.empty())
        addresses.erase(address);
    }
    records.erase(found);
  }

  // Charges past the ceiling: close Largest() until it is not. Reservations
  // do not count here: they only hold back sends (Fits), and a ceiling full
  // of them holds no memory, so a query whose answer grows a little must not
  // be closed for them.
  bool Over() const { return charged > ceiling; }
  // The holder charged the most (a reservation alone holds no memory yet,
  // and closing it would free none); none when no one is charged anything.
  std::optional<Holder> Largest() const {
    if (byShare.empty()) return std::nullopt;
    return byShare.rbegin()->second;
  }

  std::size_t Charged() const { return charged; }
  std::size_t Reserved() const { return reserved; }
  std::size_t Waiting() const { return waitingCount; }
  // What a reply not yet come is reckoned to cost.
  std::size_t Estimate() const { return std::max({recent, earlier, floor}); }

 private:
  // Charges the estimate remembers: it forgets the largest once this many
  // newer ones have come, so that after a burst of large replies small
  // queries flow again, while a crowd that keeps asking for large replies
  // keeps the estimate up.
  static constexpr std::size_t kRecentCharges = 128;

  // Kept while any query from it is known: made and dropped once a query,
  // not at every change of what its queries hold.
  struct AddressState {
    std::size_t holders = 0;      // the records from it
    std::size_t held = 0;         // what its queries hold, reservations counted
    // First come, first sent. A list, which costs nothing while empty (as
    // it mostly is): a deque allocates its first block for every address.
    std::list<Holder> waiters;
    std::uint64_t lastTurn = 0;   // when one of its waiters was last sent
  };
  using Addresses = std::map<PeerAddress, AddressState>;
  // Waiting addresses in the order of their turns.
  using Turn = std::tuple<std::size_t, std::uint64_t, PeerAddress>;

  struct Record {
    std::size_t reserved = 0;
    std::size_t charged = 0;
    std::size_t ranked = 0;   // the share counted in its address's `held`
    std::size_t filed = 0;    // the charge it is filed under in `byShare`
    std::optional<PeerAddress> from;  // known once it has asked
    bool waiting = false;
  };

  // Room for one more reply. With nothing held at all there always is, so
  // that an estimate beyond the ceiling cannot stop everything.
  bool Fits() const {
    const std::size_t total = charged + reserved;
    return total == 0 || total + Estimate() <= ceiling;
  }

  void Reserve(Holder holder, Record& record) {
    const std::size_t bytes = std::min(Estimate(), ceiling);
    reserved += bytes - record.reserved;
    record.reserved = bytes;
    Rank(holder, record);
  }

  // Keeps `byShare` and the address's share in step with the record.
  void Rank(Holder holder, Record& record) {
    if (record.charged != record.filed) {
      refile(byShare, {record.filed, holder}, {record.charged, holder});
      record.filed = record.charged;
    }
    const std::size_t share = record.reserved + record.charged;
    if (share == record.ranked) return;
    if (record.from) {
      auto address = addresses.try_emplace(*record.from).first;
      Unqueue(*address);
      address->second.held = address->second.held - record.ranked + share;
      Queue(*address);
    }
    record.ranked = share;
  }

  void StopWaiting(Holder holder, const PeerAddress& from) {
    const auto address = addresses.find(from);
    if (address == addresses.end()) return;
    Unqueue(*address);
    auto& waiters = address->second.waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), holder));
    --waitingCount;
    Queue(*address);
  }

  // An address is among the turns while some of its queries wait.
  void Unqueue(const typename Addresses::value_type& address) {
    if (!address.second.waiters.empty()) {
      turns.erase({address.second.held, address.second.lastTurn, address.first});
    }
  }
  void Queue(const typename Addresses::value_type& address) {
    if (!address.second.waiters.empty()) {
      turns.insert({address.second.held, address.second.lastTurn, address.first});
    }
  }

  // Two generations of kRecentCharges: the largest of this one and of the
  // one before it.
  void Learn(std::size_t bytes) {
    recent = std::max(recent, bytes);
    if (++seen < kRecentCharges) return;
    earlier = recent;
    recent = 0;
    seen = 0;
  }

  std::size_t ceiling;
  std::size_t floor;
  std::size_t charged = 0;
  std::size_t reserved = 0;
  std::size_t recent = 0;   // the largest charge of this generation
  std::size_t earlier;      // of the one before (at first, the first estimate)
  std::size_t seen = 0;     // charges in this generation
  std::unordered_map<Holder, Record> records;
  std::set<std::pair<std::size_t, Holder>> byShare;
  // Addresses of the queries known, and the turns of those with queries that wait.
  Addresses addresses;
  std::set<Turn> turns;
  std::uint64_t turnsGiven = 0;
  std::size_t waitingCount = 0;
};
