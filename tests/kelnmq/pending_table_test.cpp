// The table of waiting requests on its own: answered entries leave holes that
// must neither be answered again nor hold back expiry, and tags keep growing.

#include <gtest/gtest.h>

#include "kelnmq/pending_table.h"

namespace kelnmq {
namespace {

using namespace std::chrono_literals;

ReplyCallback numbered(int n, std::vector<int>& called) {
  return [n, &called](Reply) { called.push_back(n); };
}

Request numbered_request(int n, std::vector<int>& called, Clock::time_point deadline) {
  return Request{ConnectionID{}, "rpc.test", "{}", numbered(n, called), deadline, 1};
}

void run_all(std::vector<Completion>& done) {
  for (Completion& job : done) job.callback(outcome_of(job));
  done.clear();
}

TEST(PendingTableTest, TakesEachTagOnceAndExpiresOnlyWhatIsStillWaiting) {
  PendingTable table;
  std::vector<int> called;
  Clock::time_point t0 = Clock::now();
  std::vector<std::uint64_t> tags;
  for (int n = 0; n < 5; ++n) {
    tags.push_back(table.NextTag());
    table.Add(numbered_request(n, called, t0 + std::chrono::milliseconds(10 * n)));
  }
  Request taken;
  EXPECT_TRUE(table.Take(tags[2], taken));
  EXPECT_FALSE(table.Take(tags[2], taken));
  EXPECT_TRUE(table.Take(tags[0], taken));
  EXPECT_FALSE(table.Take(0, taken));
  EXPECT_FALSE(table.Take(tags[4] + 1, taken));
  EXPECT_EQ(table.Size(), 3u);
  EXPECT_EQ(table.NextDeadline(), t0 + 10ms);

  std::vector<Completion> done;
  table.Expire(t0 + 30ms, done);
  run_all(done);
  EXPECT_EQ(called, (std::vector<int>{1, 3}));
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_FALSE(table.Take(tags[3], taken));

  std::uint64_t next = table.NextTag();
  table.FailAll(done, Ending::not_connected);
  run_all(done);
  EXPECT_EQ(called, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_FALSE(table.NextDeadline());
  EXPECT_FALSE(table.Take(tags[4], taken));
  EXPECT_EQ(table.NextTag(), next);
}

TEST(PendingTableTest, TagTravelsAsEightBytes) {
  for (std::uint64_t tag : {std::uint64_t{1}, std::uint64_t{0x0102030405060708}, ~std::uint64_t{0}})
    EXPECT_EQ(decode_tag(encode_tag(tag)), tag);
  // A tag of any length but eight decodes to 0, which Take refuses above.
  EXPECT_EQ(decode_tag(""), 0u);
  EXPECT_EQ(decode_tag("1234567"), 0u);
  EXPECT_EQ(decode_tag("123456789"), 0u);
}

}  // namespace
}  // namespace kelnmq
