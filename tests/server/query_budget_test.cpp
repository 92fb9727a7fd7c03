// The query budget's bookkeeping: reservations for requests in flight,
// charges, the turns of waiting addresses, the estimate and the largest
// holders. Each case is a script of steps against one budget.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/query_budget.h"

namespace {

PeerAddress address(char which) {
  sockaddr_storage storage{};
  auto& in = reinterpret_cast<sockaddr_in&>(storage);
  in.sin_family = AF_INET;
  const std::string ip = std::string("127.0.0.") + std::to_string(which - 'A' + 2);
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &in.sin_addr), 1);
  return PeerAddress::From(storage).Value();
}

enum class Op {
  ask_sent,     // Ask(holder, from) gives true
  ask_waits,    // Ask(holder, from) gives false
  charge,       // Charge(holder, bytes)
  release,      // Release(holder)
  next,         // NextToSend() gives holder (0: none)
  totals,       // Charged() == bytes, Reserved() == holder, Waiting() == from - 'A'
  estimate,     // Estimate() == bytes
  largest,      // Largest() is holder (0: none) and Over() is (bytes != 0)
};

struct Step {
  Op op;
  int holder = 0;
  char from = 'A';
  std::size_t bytes = 0;
};

struct Case {
  const char* what;
  std::size_t ceiling;
  std::size_t firstEstimate;
  std::vector<Step> steps;
};

void run(const Case& c) {
  QueryBudget<int> budget(c.ceiling, c.firstEstimate);
  int n = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(n++));
    switch (s.op) {
      case Op::ask_sent: EXPECT_TRUE(budget.Ask(s.holder, address(s.from))); break;
      case Op::ask_waits: EXPECT_FALSE(budget.Ask(s.holder, address(s.from))); break;
      case Op::charge: budget.Charge(s.holder, s.bytes); break;
      case Op::release: budget.Release(s.holder); break;
      case Op::next: EXPECT_EQ(budget.NextToSend().value_or(0), s.holder); break;
      case Op::totals:
        EXPECT_EQ(budget.Charged(), s.bytes);
        EXPECT_EQ(budget.Reserved(), static_cast<std::size_t>(s.holder));
        EXPECT_EQ(budget.Waiting(), static_cast<std::size_t>(s.from - 'A'));
        break;
      case Op::estimate: EXPECT_EQ(budget.Estimate(), s.bytes); break;
      case Op::largest:
        EXPECT_EQ(budget.Largest().value_or(0), s.holder);
        EXPECT_EQ(budget.Over(), s.bytes != 0);
        break;
    }
  }
}

// `count` charges of `bytes` by holders from `first` on, each released after.
std::vector<Step> charges(int first, int count, std::size_t bytes) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) {
    steps.push_back({Op::charge, first + i, 'A', bytes});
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
       100, 30,
       {{ask_sent, 1}, {ask_sent, 2}, {ask_sent, 3}, {totals, 90, 'A', 0}, {ask_waits, 4},
        {totals, 90, 'B', 0}, {next, 0},
        {charge, 1, 'A', 10}, {totals, 60, 'B', 10}, {next, 4}, {totals, 90, 'A', 10}, {next, 0}}},
      {"the address holding the least goes first; among equals the one served longest ago, then by address",
       100, 50,
       {{ask_sent, 1, 'A'}, {ask_sent, 2, 'A'}, {ask_waits, 3, 'A'}, {ask_waits, 4, 'A'},
        {ask_waits, 5, 'A'}, {ask_waits, 6, 'B'}, {ask_waits, 7, 'C'}, {ask_waits, 8, 'B'},
        {release, 1}, {next, 6},   // B and C hold nothing, A still one reservation
        {release, 2}, {next, 3},   // A and C hold nothing, neither served yet
        {release, 3}, {next, 7},   // A was served last
        {release, 6}, {next, 8},   // B served before A
        {release, 7}, {next, 4}, {release, 4}, {next, 5}, {next, 0},
        {totals, 100, 'A', 0}}},
      {"a client that holds nothing goes ahead of a crowd that queued before it",
       100, 40,
       {{ask_sent, 1, 'A'}, {ask_sent, 2, 'A'}, {ask_waits, 3, 'A'}, {ask_waits, 4, 'A'},
        {ask_waits, 5, 'B'}, {charge, 1, 'A', 30}, {next, 0}, {release, 2}, {next, 5}, {next, 0},
        {release, 1}, {next, 3}, {next, 0}}},
      {"what an address holds counts its charges too, not only its reservations",
       100, 30,
       {{ask_sent, 1, 'A'}, {ask_sent, 2, 'B'}, {charge, 1, 'A', 5}, {charge, 2, 'B', 60},
        {ask_waits, 3, 'B'}, {ask_waits, 4, 'A'}, {charge, 2, 'B', 35}, {next, 4}, {next, 0},
        {release, 2}, {release, 4}, {next, 3}}},
      {"a newcomer waits behind those who wait, though there is room",
       100, 60,
       {{ask_sent, 1}, {ask_waits, 2}, {release, 1}, {ask_waits, 3, 'B'}, {next, 2}, {next, 0},
        {release, 2}, {release, 4}, {next, 3}}},
      {"a waiting holder that leaves gives up its place, and its address its turn",
       100, 60,
       {{ask_sent, 1}, {ask_waits, 2, 'A'}, {ask_waits, 3, 'B'}, {ask_waits, 4, 'B'},
        {release, 2}, {totals, 60, 'C', 0}, {release, 3}, {release, 1}, {next, 4}, {next, 0},
        {totals, 60, 'A', 0}}},
      {"with nothing held, one query goes though its estimate is beyond the ceiling",
       100, 500,
       {{ask_sent, 1}, {totals, 100, 'A', 0}, {ask_waits, 2}, {release, 1}, {next, 2}}},
      {"the largest holder by its charge (a reservation holds no memory yet), and the charges past the ceiling",
       100, 20,
       {{largest, 0}, {ask_sent, 1}, {ask_sent, 2}, {ask_sent, 3}, {largest, 0},
        {charge, 1, 'A', 50}, {charge, 2, 'A', 45}, {largest, 1, 'A', 0}, {charge, 2, 'A', 55},
        {largest, 2, 'A', 1}, {release, 2}, {largest, 1, 'A', 0}, {totals, 20, 'A', 50}}},
      {"a ceiling full of reservations holds no memory: a query whose answer grows past the room is not over",
       100, 30,
       {{ask_sent, 1}, {ask_sent, 2}, {ask_sent, 3}, {charge, 1, 'A', 5}, {ask_sent, 4},
        {totals, 90, 'A', 5}, {charge, 1, 'A', 12}, {largest, 1, 'A', 0}, {ask_waits, 5},
        {charge, 2, 'A', 4}, {next, 0}, {release, 1}, {next, 5}}},
      {"a second request of a query that holds its reply reserves once more",
       100, 30,
       {{ask_sent, 1}, {charge, 1, 'A', 10}, {ask_sent, 1}, {totals, 30, 'A', 10},
        {charge, 1, 'A', 25}, {totals, 0, 'A', 25}, {release, 1}, {totals, 0, 'A', 0}}},
  };
  for (const Case& c : cases) run(c);
}

// The first estimate lasts 128 charges; after it the largest of the last
// 128 to 256 charges, so that one large reply raises it at once and small
// ones bring it down again.
TEST(QueryBudget, EstimateIsTheLargestRecentCharge) {
  using enum Op;
  run({"estimate", 1 << 20, 5000,
       std::vector<Step>{{estimate, 0, 'A', 5000}} + charges(1, 127, 100) +
           std::vector<Step>{{estimate, 0, 'A', 5000}} + charges(200, 1, 100) +
           std::vector<Step>{{estimate, 0, 'A', 100}} + charges(300, 1, 9000) +
           std::vector<Step>{{estimate, 0, 'A', 9000}} + charges(400, 127 + 127, 100) +
           std::vector<Step>{{estimate, 0, 'A', 9000}} + charges(700, 1, 100) +
           std::vector<Step>{{estimate, 0, 'A', 100}}});
}

// Requests in flight never reserve more than the ceiling, whatever the mix of
// asks, charges and releases; and every holder that waited is sent once.
TEST(QueryBudget, InFlightStaysWithinTheCeiling) {
  QueryBudget<int> budget(10000, 700);
  std::vector<int> sent;
  unsigned seed = 7;
  const auto random = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  std::vector<int> live;
  for (int holder = 1; holder <= 2000; ++holder) {
    if (budget.Ask(holder, address(static_cast<char>('A' + random() % 20)))) live.push_back(holder);
    EXPECT_LE(budget.Reserved(), 10000u);
    if (random() % 3 == 0 && !live.empty()) {
      const std::size_t pick = random() % live.size();
      budget.Charge(live[pick], random() % 600);
      budget.Release(live[pick]);
      sent.push_back(live[pick]);
      live.erase(live.begin() + static_cast<long>(pick));
      while (auto next = budget.NextToSend()) live.push_back(*next);
      EXPECT_LE(budget.Reserved() + budget.Charged(), 10000u);
    }
  }
  while (!live.empty()) {
    budget.Release(live.back());
    sent.push_back(live.back());
    live.pop_back();
    while (auto next = budget.NextToSend()) live.push_back(*next);
  }
  EXPECT_EQ(sent.size(), 2000u);
  EXPECT_EQ(budget.Waiting(), 0u);
  EXPECT_EQ(budget.Reserved() + budget.Charged(), 0u);
}

// The estimate cannot be poisoned: after a thousand tiny replies it stays at
// its floor, so a burst of requests sent right after (whose replies may all
// be large) is held to what the budget holds at the floor, and their
// replies, each bringing up to the floor before it is charged, stay within
// the ceiling.
TEST(QueryBudget, TheEstimateKeepsItsFloorAfterTinyReplies) {
  constexpr std::size_t kCeiling = 1 << 20, kFloor = 64 * 1024;
  QueryBudget<int> budget(kCeiling, 224 * 1024, kFloor);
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
  QueryBudget<int> budget(100, 30, 20);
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
  QueryBudget<int> small(10, 500, 500);
  EXPECT_TRUE(small.TryReserve(1));
  EXPECT_FALSE(small.TryReserve(2));
}
