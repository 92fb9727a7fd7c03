// New connections per turn of the loop: a whole batch every turn, never one
// more, and the one left pending taken first when the turn is over.

#include <gtest/gtest.h>

#include <cstddef>

#include "whois/accept_batch.h"

namespace {

// How many of `pending` connections one turn takes, the one left pending
// from the turn before counted.
std::size_t take_turn(AcceptBatch& batch, std::size_t pending) {
  std::size_t taken = batch.TurnEnded() ? 1 : 0;
  for (std::size_t i = 0; i < pending && batch.Take(); ++i) ++taken;
  return taken;
}

TEST(AcceptBatch, EveryTurnTakesAWholeBatchAndNoMore) {
  AcceptBatch batch(3);
  EXPECT_EQ(take_turn(batch, 10), 3u);
  EXPECT_EQ(take_turn(batch, 10), 3u) << "the one left pending, then two";
  EXPECT_EQ(take_turn(batch, 10), 3u);
  EXPECT_EQ(take_turn(batch, 1), 2u) << "the one left pending and the last";
  EXPECT_EQ(take_turn(batch, 0), 0u);
  EXPECT_EQ(take_turn(batch, 2), 2u);
  EXPECT_EQ(take_turn(batch, 3), 3u) << "nothing was left pending";
}

TEST(AcceptBatch, ABatchOfOne) {
  AcceptBatch batch(1);
  EXPECT_TRUE(batch.Take());
  EXPECT_FALSE(batch.Take());
  EXPECT_TRUE(batch.TurnEnded());
  EXPECT_FALSE(batch.Take());
  EXPECT_TRUE(batch.TurnEnded());
  EXPECT_FALSE(batch.TurnEnded());
  EXPECT_TRUE(batch.Take());
}

}  // namespace
