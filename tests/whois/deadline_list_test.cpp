// Deadlines of one length on a real loop: expiry in the order added, removal,
// the oldest, a deadline set again from its own expiry, and a list that
// never keeps the loop running by itself.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "uvw/uvw.h"
#include "whois/deadline_list.h"

namespace {

using namespace std::chrono_literals;

struct Item {
  std::string name;
};

class DeadlineListTest : public ::testing::Test {
 protected:
  // Runs until nothing referenced is left; `guard` keeps the loop going
  // for `span` so that the list's own (unreferenced) timer can fire.
  void RunFor(std::chrono::milliseconds span) {
    auto guard = loop->resource<uvw::TimerHandle>();
    guard->on<uvw::TimerEvent>([](uvw::TimerEvent&, uvw::TimerHandle& h) { h.close(); });
    guard->start(span, 0ms);
    loop->run();
  }

  std::shared_ptr<uvw::Loop> loop = uvw::Loop::create();
  std::vector<std::string> expired;
};

TEST_F(DeadlineListTest, ExpireInTheOrderAddedAndRemovedOnesNever) {
  Item a{"a"}, b{"b"}, c{"c"};
  {
    DeadlineList<Item> list(*loop, 20ms, [&](Item& item) { expired.push_back(item.name); });
    EXPECT_EQ(list.Oldest(), nullptr);
    list.Add(a);
    const auto entryB = list.Add(b);
    list.Add(c);
    EXPECT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.Oldest(), &a);
    list.Remove(entryB);
    EXPECT_EQ(list.Size(), 2u);
    RunFor(10ms);
    EXPECT_TRUE(expired.empty());  // not before its time
    RunFor(40ms);
    EXPECT_EQ(expired, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(list.Oldest(), nullptr);
  }
  loop->run();  // the timer's close completes
}

// Entries removed are used again for later items, beyond the number kept
// spare too: each entry still names its own item, in the order added.
TEST_F(DeadlineListTest, EntriesUsedAgainKeepTheirItemsAndOrder) {
  std::vector<Item> items(200);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].name = std::to_string(i);
  {
    DeadlineList<Item> list(*loop, 20ms, [&](Item& item) { expired.push_back(item.name); });
    std::vector<DeadlineList<Item>::Entry> entries;
    for (Item& item : items) entries.push_back(list.Add(item));
    for (auto entry : entries) list.Remove(entry);
    entries.clear();
    // Added again in reverse, every other one removed again.
    for (std::size_t i = items.size(); i-- > 0;) entries.push_back(list.Add(items[i]));
    for (std::size_t i = 0; i < entries.size(); i += 2) list.Remove(entries[i]);
    EXPECT_EQ(list.Size(), 100u);
    EXPECT_EQ(list.Oldest(), &items[198]);
    RunFor(40ms);
  }
  loop->run();
  std::vector<std::string> expected;
  for (int i = 198; i >= 0; i -= 2) expected.push_back(std::to_string(i));
  EXPECT_EQ(expired, expected);
}

TEST_F(DeadlineListTest, LaterAdditionsWaitTheirWholeDelay) {
  Item early{"early"}, late{"late"};
  DeadlineList<Item>* list = nullptr;
  std::vector<std::pair<std::string, std::uint64_t>> at;
  const std::uint64_t start = loop->now();
  DeadlineList<Item> deadlines(*loop, 30ms, [&](Item& item) { at.emplace_back(item.name, loop->now() - start); });
  list = &deadlines;
  list->Add(early);
  auto second = loop->resource<uvw::TimerHandle>();
  second->on<uvw::TimerEvent>([&](uvw::TimerEvent&, uvw::TimerHandle& h) {
    list->Add(late);
    h.close();
  });
  second->start(20ms, 0ms);
  RunFor(80ms);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].first, "early");
  EXPECT_EQ(at[1].first, "late");
  EXPECT_GE(at[0].second, 30u);
  EXPECT_GE(at[1].second, 50u);  // 20 ms in, plus its own 30
  deadlines.Close();
  loop->run();
}

TEST_F(DeadlineListTest, AnItemMayAddItselfAgainFromItsExpiry) {
  // As a slow reader that made progress gets its write limit again.
  Item slow{"slow"};
  int rounds = 0;
  DeadlineList<Item>* self = nullptr;
  DeadlineList<Item> list(*loop, 10ms, [&](Item& item) {
    expired.push_back(item.name);
    if (++rounds < 3) self->Add(item);
  });
  self = &list;
  list.Add(slow);
  RunFor(100ms);
  EXPECT_EQ(expired.size(), 3u);
  EXPECT_EQ(list.Size(), 0u);
  list.Close();
  loop->run();
}

TEST_F(DeadlineListTest, NeverKeepsTheLoopRunningAndNothingExpiresOnceClosed) {
  Item item{"x"};
  DeadlineList<Item> list(*loop, 10s, [&](Item& i) { expired.push_back(i.name); });
  list.Add(item);
  const auto started = std::chrono::steady_clock::now();
  loop->run();  // returns at once: the deadline alone holds nothing
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  DeadlineList<Item> closed(*loop, 5ms, [&](Item& i) { expired.push_back(i.name); });
  closed.Add(item);
  closed.Close();
  RunFor(30ms);
  EXPECT_TRUE(expired.empty());
  list.Close();
  loop->run();
}

}  // namespace
