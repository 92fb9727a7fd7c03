// The query budget's bookkeeping: reservations for requests in flight,
// charges, the estimate and the largest holders. Each case is a script of
// steps against one budget. (Which request goes next is the daemon queue's
// to decide: tests/limits/daemon_queue_test.cpp.)

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "limits/query_budget.h"

namespace {

enum class Op {
  reserved,  // TryReserve(holder) gives true
  no_room,   // TryReserve(holder) gives false
  charge,    // Charge(holder, bytes)
  release,   // Release(holder)
  totals,    // Charged() == bytes, Reserved() == holder
  estimate,  // Estimate() == bytes
  largest,   // Largest() is holder (0: none) and Over() is (bytes != 0)
};

struct Step {
  Op op;
  QueryBudget::Holder holder = 0;
  std::size_t bytes = 0;
};

struct Case {
  const char* what;
  std::size_t ceiling;
  std::size_t firstEstimate;
  std::vector<Step> steps;
};

void run(const Case& c) {
  QueryBudget budget(c.ceiling, c.firstEstimate);
  int n = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(n++));
    switch (s.op) {
      case Op::reserved:
        EXPECT_TRUE(budget.TryReserve(s.holder));
        break;
      case Op::no_room:
        EXPECT_FALSE(budget.TryReserve(s.holder));
        break;
      case Op::charge:
        budget.Charge(s.holder, s.bytes);
        break;
      case Op::release:
        budget.Release(s.holder);
        break;
      case Op::totals:
        EXPECT_EQ(budget.Charged(), s.bytes);
        EXPECT_EQ(budget.Reserved(), static_cast<std::size_t>(s.holder));
        break;
      case Op::estimate:
        EXPECT_EQ(budget.Estimate(), s.bytes);
        break;
      case Op::largest:
        EXPECT_EQ(budget.Largest().value_or(0), s.holder);
        EXPECT_EQ(budget.Over(), s.bytes != 0);
        break;
    }
  }
}

// `count` charges of `bytes` by holders from `first` on, each released after.
std::vector<Step> charges(QueryBudget::Holder first, int count, std::size_t bytes) {
  std::vector<Step> steps;
  for (QueryBudget::Holder i = 0; i < static_cast<QueryBudget::Holder>(count); ++i) {
    steps.push_back({Op::charge, first + i, bytes});
    steps.push_back({Op::release, first + i});
  }
  return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(QueryBudget, Scripts) {
  using enum Op;
  const Case cases[] = {
      {"reservations fill the ceiling; a charge smaller than its reservation makes room",
       100,
       30,
       {{reserved, 1},
        {reserved, 2},
        {reserved, 3},
        {totals, 90, 0},
        {no_room, 4},
        {totals, 90, 0},
        {charge, 1, 10},
        {totals, 60, 10},
        {reserved, 4},
        {totals, 90, 10},
        {no_room, 5}}},
      {"a holder that leaves gives back its reservation",
       100,
       60,
       {{reserved, 1}, {no_room, 2}, {release, 1}, {totals, 0, 0}, {reserved, 2}, {totals, 60, 0}}},
      {"with nothing held, one query goes though its estimate is beyond the ceiling",
       100,
       500,
       {{reserved, 1}, {totals, 100, 0}, {no_room, 2}, {release, 1}, {reserved, 2}}},
      {"the largest holder by its charge (a reservation holds no memory yet), and the charges past the ceiling",
       100,
       20,
       {{largest, 0},
        {reserved, 1},
        {reserved, 2},
        {reserved, 3},
        {largest, 0},
        {charge, 1, 50},
        {charge, 2, 45},
        {largest, 1, 0},
        {charge, 2, 55},
        {largest, 2, 1},
        {release, 2},
        {largest, 1, 0},
        {totals, 20, 50}}},
      {"a ceiling full of reservations holds no memory: a query whose answer grows past the room is not over",
       100,
       30,
       {{reserved, 1},
        {reserved, 2},
        {reserved, 3},
        {charge, 1, 5},
        {reserved, 4},
        {totals, 90, 5},
        {charge, 1, 12},
        {largest, 1, 0},
        {no_room, 5},
        {charge, 2, 4},
        {no_room, 5},
        {release, 1},
        {reserved, 5}}},
      {"a second request of a query that holds its reply reserves once more",
       100,
       30,
       {{reserved, 1},
        {charge, 1, 10},
        {reserved, 1},
        {totals, 30, 10},
        {charge, 1, 25},
        {totals, 0, 25},
        {release, 1},
        {totals, 0, 0}}},
  };
  for (const Case& c : cases) run(c);
}

// The first estimate lasts 128 charges; after it the largest of the last
// 128 to 256 charges, so that one large reply raises it at once and small
// ones bring it down again.
TEST(QueryBudget, EstimateIsTheLargestRecentCharge) {
  using enum Op;
  run({"estimate", 1 << 20, 5000,
       std::vector<Step>{{estimate, 0, 5000}} + charges(1, 127, 100) + std::vector<Step>{{estimate, 0, 5000}} +
           charges(200, 1, 100) + std::vector<Step>{{estimate, 0, 100}} + charges(300, 1, 9000) +
           std::vector<Step>{{estimate, 0, 9000}} + charges(400, 127 + 127, 100) +
           std::vector<Step>{{estimate, 0, 9000}} + charges(700, 1, 100) + std::vector<Step>{{estimate, 0, 100}}});
}

// Requests in flight never reserve more than the ceiling, whatever the mix of
// reservations, charges and releases; and every holder refused room gets it
// once others have let go.
TEST(QueryBudget, InFlightStaysWithinTheCeiling) {
  QueryBudget budget(10000, 700);
  std::vector<int> sent;
  unsigned seed = 7;
  const auto random = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  std::vector<int> live, waiting;
  const auto retry = [&] {
    while (!waiting.empty() && budget.TryReserve(waiting.front())) {
      live.push_back(waiting.front());
      waiting.erase(waiting.begin());
    }
  };
  for (int holder = 1; holder <= 2000; ++holder) {
    if (waiting.empty() && budget.TryReserve(holder)) {
      live.push_back(holder);
    } else {
      waiting.push_back(holder);
    }
    EXPECT_LE(budget.Reserved(), 10000u);
    if (random() % 3 == 0 && !live.empty()) {
      const std::size_t pick = random() % live.size();
      budget.Charge(live[pick], random() % 600);
      budget.Release(live[pick]);
      sent.push_back(live[pick]);
      live.erase(live.begin() + static_cast<long>(pick));
      retry();
      EXPECT_LE(budget.Reserved() + budget.Charged(), 10000u);
    }
  }
  while (!live.empty()) {
    budget.Release(live.back());
    sent.push_back(live.back());
    live.pop_back();
    retry();
  }
  EXPECT_EQ(sent.size(), 2000u);
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(budget.Reserved() + budget.Charged(), 0u);
}

// The estimate cannot be poisoned: after a thousand tiny replies it stays at
// its floor, so a burst of requests sent right after (whose replies may all
// be large) is held to what the budget holds at the floor, and their
// replies, each bringing up to the floor before it is charged, stay within
// the ceiling.
TEST(QueryBudget, TheEstimateKeepsItsFloorAfterTinyReplies) {
  constexpr std::size_t kCeiling = 1 << 20, kFloor = 64 * 1024;
  QueryBudget budget(kCeiling, 224 * 1024, kFloor);
  for (int holder = 1; holder <= 1000; ++holder) {
    ASSERT_TRUE(budget.TryReserve(holder));
    budget.Charge(holder, 100);
    budget.Release(holder);
  }
  EXPECT_EQ(budget.Estimate(), kFloor);
  int sent = 0;
  for (int holder = 2000; budget.TryReserve(holder); ++holder) ++sent;
  EXPECT_EQ(sent, static_cast<int>(kCeiling / kFloor));
  for (int holder = 2000; holder < 2000 + sent; ++holder) budget.Charge(holder, kFloor);
  EXPECT_FALSE(budget.Over());
  // A larger reply raises the estimate above the floor at once.
  budget.Charge(2000, 200 * 1024);
  EXPECT_EQ(budget.Estimate(), 200u * 1024);
}

// TryReserve is the daemon queue's question: room now, reserved if so.
TEST(QueryBudget, TryReserveReservesWhenItFits) {
  QueryBudget budget(100, 30, 20);
  EXPECT_TRUE(budget.TryReserve(1));
  EXPECT_TRUE(budget.TryReserve(2));
  EXPECT_TRUE(budget.TryReserve(3));
  EXPECT_FALSE(budget.TryReserve(4));
  EXPECT_EQ(budget.Reserved(), 90u);
  budget.Charge(1, 10);  // teaches nothing below the first estimate yet
  EXPECT_TRUE(budget.TryReserve(4));
  EXPECT_EQ(budget.Reserved(), 90u);
  EXPECT_EQ(budget.Charged(), 10u);
  for (int holder = 1; holder <= 4; ++holder) budget.Release(holder);
  EXPECT_EQ(budget.Reserved() + budget.Charged(), 0u);
  // With nothing held one always fits, whatever the estimate.
  QueryBudget small(10, 500, 500);
  EXPECT_TRUE(small.TryReserve(1));
  EXPECT_FALSE(small.TryReserve(2));
}
