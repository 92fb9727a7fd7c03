#pragma once
// The bytes every query holds, from its owners reply to its last written
// byte, under one ceiling; and the owners requests that wait for room.
//
// A query asks before its owners request is sent. It goes at once when the
// total plus an estimate of what its reply will cost fits under the ceiling
// and no one waits; the estimate is then reserved for it, so that the
// requests in flight cannot together bring more than the ceiling. Otherwise
// it waits, with every other query from its source address, and the
// addresses take turns (round-robin), so that one crowd cannot hold back
// another. Once its reply comes the query is charged what it holds instead,
// and each charge teaches the estimate: the largest of the recent ones. When
// the charges pass the ceiling all the same, the caller closes the largest
// holders first.
//
//   if (budget.Ask(query, address)) send(query);
//   budget.Charge(query, bytes);           // as the reply is read and the answer grows
//   budget.Release(query);                 // written, or closed
//   while (auto next = budget.NextToSend()) send(*next);
//
// Holder is a pointer or another small ordered and hashable key that no
// stranger picks (a connection's id). Pure: no sockets. Loop thread only.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "server/peer_address.h"

template <class Holder>
class QueryBudget {
 public:
  // `firstEstimate` stands for a reply's cost until one has been seen: the
  // most one reply can cost, so that a burst before the first reply cannot
  // pass the ceiling either.
  QueryBudget(std::size_t ceiling, std::size_t firstEstimate)
      : ceiling(ceiling), earlier(firstEstimate) {}

  // True: send now (the estimate is reserved). False: `holder` waits its
  // turn behind the others from `from` until NextToSend gives it.
  bool Ask(Holder holder, const PeerAddress& from) {
    Record& record = records[holder];
    if (waitingCount == 0 && Fits()) {
      Reserve(holder, record);
      return true;
    }
    auto found = waiting.find(from);
    if (found == waiting.end()) {
      found = waiting.emplace(from, Waiters{{}, turns.insert(turns.end(), from)}).first;
    }
    found->second.holders.push_back(holder);
    record.waitingFrom = from;
    ++waitingCount;
    return false;
  }

  // The next query to send, its estimate reserved, when one waits and there
  // is room. Call it until it gives none after anything was released or
  // charged less.
  std::optional<Holder> NextToSend() {
    if (waitingCount == 0 || !Fits()) return std::nullopt;
    const auto address = waiting.find(turns.front());
    Waiters& waiters = address->second;
    const Holder holder = waiters.holders.front();
    waiters.holders.pop_front();
    --waitingCount;
    turns.pop_front();
    if (waiters.holders.empty()) {
      waiting.erase(address);
    } else {
      waiters.turn = turns.insert(turns.end(), address->first);  // its next one, after the others
    }
    Record& record = records[holder];
    record.waitingFrom.reset();
    Reserve(holder, record);
    return holder;
  }

  // What `holder` holds now, in place of its reservation and of what it was
  // charged before.
  void Charge(Holder holder, std::size_t bytes) {
    Record& record = records[holder];
    Learn(bytes);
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
    if (record.waitingFrom) StopWaiting(holder, *record.waitingFrom);
    reserved -= record.reserved;
    charged -= record.charged;
    if (record.ranked != 0) byShare.erase({record.ranked, holder});
    records.erase(found);
  }

  // Charges past the ceiling: close Largest() until it is not.
  bool Over() const { return charged + reserved > ceiling; }
  // The holder of the most (charged or reserved); none when no one holds anything.
  std::optional<Holder> Largest() const {
    if (byShare.empty()) return std::nullopt;
    return byShare.rbegin()->second;
  }

  std::size_t Charged() const { return charged; }
  std::size_t Reserved() const { return reserved; }
  std::size_t Waiting() const { return waitingCount; }
  // What a reply not yet come is reckoned to cost.
  std::size_t Estimate() const { return std::max(recent, earlier); }

 private:
  // Charges the estimate remembers: it forgets the largest once this many
  // newer ones have come, so that after a burst of large replies small
  // queries flow again, while a crowd that keeps asking for large replies
  // keeps the estimate up.
  static constexpr std::size_t kRecentCharges = 128;

  struct Waiters {
    std::deque<Holder> holders;          // first come, first sent
    typename std::list<PeerAddress>::iterator turn;  // its place in `turns`
  };
  struct Record {
    std::size_t reserved = 0;
    std::size_t charged = 0;
    std::size_t ranked = 0;  // the share it is filed under in `byShare`
    std::optional<PeerAddress> waitingFrom;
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

  // Keeps `byShare` in step with the record.
  void Rank(Holder holder, Record& record) {
    if (record.ranked != 0) byShare.erase({record.ranked, holder});
    record.ranked = record.reserved + record.charged;
    if (record.ranked != 0) byShare.insert({record.ranked, holder});
  }

  void StopWaiting(Holder holder, const PeerAddress& from) {
    const auto address = waiting.find(from);
    if (address == waiting.end()) return;
    auto& holders = address->second.holders;
    holders.erase(std::find(holders.begin(), holders.end(), holder));
    --waitingCount;
    if (holders.empty()) {
      turns.erase(address->second.turn);
      waiting.erase(address);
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
  std::size_t charged = 0;
  std::size_t reserved = 0;
  std::size_t recent = 0;   // the largest charge of this generation
  std::size_t earlier;      // of the one before (at first, the first estimate)
  std::size_t seen = 0;     // charges in this generation
  std::unordered_map<Holder, Record> records;
  std::set<std::pair<std::size_t, Holder>> byShare;
  // Waiting queries by address, and the addresses' turns, each once.
  std::map<PeerAddress, Waiters> waiting;
  std::list<PeerAddress> turns;
  std::size_t waitingCount = 0;
};
