// The shared byte budgets: the total of every holder's share, the boundary,
// and the largest holder, which the server closes first past the budget.

#include <gtest/gtest.h>

#include "limits/byte_budget.h"

namespace {

struct Holder {
  int id;
};

TEST(ByteBudget, TotalsAndTheLargestHolder) {
  ByteBudget<Holder> budget(100);
  Holder x{1}, y{2}, z{3};
  EXPECT_EQ(budget.Largest(), nullptr);
  budget.Change(x, 0, 40);
  budget.Change(y, 0, 30);
  budget.Change(z, 0, 30);
  EXPECT_FALSE(budget.Over());  // at the budget is not past it
  EXPECT_EQ(budget.Total(), 100u);
  budget.Change(y, 30, 50);
  EXPECT_TRUE(budget.Over());
  EXPECT_EQ(budget.Largest(), &y);
  budget.Change(y, 50, 0);
  EXPECT_EQ(budget.Total(), 70u);
  EXPECT_EQ(budget.Largest(), &x);
  budget.Change(x, 40, 0);
  budget.Change(z, 30, 0);
  EXPECT_EQ(budget.Total(), 0u);
  EXPECT_EQ(budget.Largest(), nullptr);
}

TEST(ByteBudget, ClosingTheLargestUntilUnderLeavesTheSmallOnes) {
  // What the server does past the budget, step by step.
  ByteBudget<Holder> budget(60);
  Holder holders[] = {{0}, {1}, {2}, {3}, {4}};
  const std::size_t shares[] = {10, 60, 20, 45, 5};
  for (int i = 0; i < 5; ++i) budget.Change(holders[i], 0, shares[i]);
  std::vector<int> closed;
  while (budget.Over()) {
    Holder& largest = *budget.Largest();
    closed.push_back(largest.id);
    budget.Change(largest, shares[largest.id], 0);
  }
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
  EXPECT_EQ(budget.Total(), 35u);
}

TEST(ByteBudget, EqualSharesAndRepeatedChanges) {
  ByteBudget<Holder> budget(10);
  Holder a{1}, b{2};
  budget.Change(a, 0, 8);
  budget.Change(b, 0, 8);
  // Equal shares are two holders, not one.
  budget.Change(a, 8, 0);
  EXPECT_EQ(budget.Largest(), &b);
  EXPECT_EQ(budget.Total(), 8u);
  // Telling the same share again changes nothing.
  budget.Change(b, 8, 8);
  EXPECT_EQ(budget.Total(), 8u);
  budget.Change(b, 8, 0);
  EXPECT_EQ(budget.Largest(), nullptr);
  EXPECT_EQ(budget.Total(), 0u);
}

}  // namespace
