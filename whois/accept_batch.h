#pragma once
// How many new connections are taken in one turn of the loop: at most
// `size`, and one left pending past that is taken when the turn is over, as
// the first of the next batch. Pure: the listener asks it. Loop thread only.

#include <cstddef>

class AcceptBatch {
 public:
  explicit AcceptBatch(std::size_t size) : size(size) {}

  // A connection is pending: true, take it now; false, it is left pending
  // until TurnEnded.
  bool Take() {
    if (taken >= size) {
      deferred = true;
      return false;
    }
    ++taken;
    return true;
  }
  // The turn's polling is over and a new batch begins: true when one was
  // left pending, to be taken now (it counts in the new batch).
  bool TurnEnded() {
    taken = 0;
    if (!deferred) return false;
    deferred = false;
    ++taken;
    return true;
  }

 private:
  std::size_t size;
  std::size_t taken = 0;  // in this turn
  bool deferred = false;
};
