#pragma once
// The bytes every query holds, from its owners reply to its last written
// byte, under one ceiling.
//
// Before an owners request goes out (the daemon queue, limits/daemon_queue.h,
// decides which and when), TryReserve asks whether the total plus an
// estimate of what its reply will cost fits under the ceiling; the estimate
// is then reserved for it, so that the requests in flight cannot together
// bring more than the ceiling. Once its reply comes the query is charged
// what it holds instead, and each charge teaches the estimate: the largest
// of the recent ones, never below a floor. When the charges pass the
// ceiling all the same, the caller closes the largest holders first.
//
//   if (budget.TryReserve(query)) send(query);
//   budget.Charge(query, bytes);           // as the reply is read and the answer grows
//   budget.Release(query);                 // written, or closed
//
// Holder: a connection's (or a lookup's) id, which no stranger picks.
// Pure: no sockets. Loop thread only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

class QueryBudget {
 public:
  using Holder = std::uint64_t;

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
  bool TryReserve(Holder holder);

  // What `holder` holds now, in place of its reservation and of what it was
  // charged before.
  void Charge(Holder holder, std::size_t bytes);

  // `holder` holds nothing any more.
  void Release(Holder holder);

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
  // What a reply not yet come is reckoned to cost.
  std::size_t Estimate() const { return std::max({recent, earlier, floor}); }

 private:
  // Charges the estimate remembers: it forgets the largest once this many
  // newer ones have come, so that after a burst of large replies small
  // queries flow again, while a crowd that keeps asking for large replies
  // keeps the estimate up.
  static constexpr std::size_t kRecentCharges = 128;

  struct Record {
    std::size_t reserved = 0;
    std::size_t charged = 0;
    std::size_t filed = 0;  // the charge it is filed under in `byShare`
  };

  // Room for one more reply. With nothing held at all there always is, so
  // that an estimate beyond the ceiling cannot stop everything.
  bool Fits() const;

  void Reserve(Holder holder, Record& record);

  // Keeps `byShare` in step with the record.
  void Rank(Holder holder, Record& record);

  // Two generations of kRecentCharges: the largest of this one and of the
  // one before it.
  void Learn(std::size_t bytes);

  std::size_t ceiling;
  std::size_t floor;
  std::size_t charged = 0;
  std::size_t reserved = 0;
  std::size_t recent = 0;  // the largest charge of this generation
  std::size_t earlier;     // of the one before (at first, the first estimate)
  std::size_t seen = 0;    // charges in this generation
  std::unordered_map<Holder, Record> records;
  std::set<std::pair<std::size_t, Holder>> byShare;
};
