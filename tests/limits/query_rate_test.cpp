// The query rate: a token bucket per address key on a clock the test turns,
// and the table that holds the buckets within its bound.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "limits/limits.h"
#include "limits/peer_address.h"
#include "limits/query_rate.h"
#include "limits/token_bucket.h"

namespace {

PeerAddress peer(const std::string& ip) {
  sockaddr_storage storage{};
  if (ip.find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &in.sin_addr);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr);
  }
  return PeerAddress::From(storage).Value();
}

// How many of `count` queries, asked `gapMs` apart from `start`, get a token.
int granted(QueryRate& rate, const PeerAddress& who, int count, double gapMs, std::uint64_t start = 0) {
  int got = 0;
  for (int i = 0; i < count; ++i) got += rate.TryTake(who, start + static_cast<std::uint64_t>(i * gapMs));
  return got;
}

TEST(TokenBucket, BurstThenTheRate) {
  TokenBucket bucket(100, 5, 1000);  // 100 a second: one token per 10 ms
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(bucket.TryTake(1000)) << i;
  EXPECT_FALSE(bucket.TryTake(1000));
  EXPECT_FALSE(bucket.TryTake(1009));
  EXPECT_TRUE(bucket.TryTake(1010));
  EXPECT_FALSE(bucket.TryTake(1010));
  // Idle long enough, it is full again, never more than the burst.
  EXPECT_FALSE(bucket.Full(1050));
  EXPECT_TRUE(bucket.Full(1060));
  EXPECT_DOUBLE_EQ(bucket.Tokens(100000), 5.0);
  // A clock that goes back gives nothing.
  TokenBucket back(100, 1, 5000);
  EXPECT_TRUE(back.TryTake(5000));
  EXPECT_FALSE(back.TryTake(1000));
  EXPECT_FALSE(back.TryTake(5009));
  EXPECT_TRUE(back.TryTake(5010));
}

// The bounds the default values are chosen for.
TEST(QueryRate, DefaultsServeSteadyClientsAndHoldFloods) {
  const Limits limits;
  {
    // One query after another at 100 a second, for a minute: never refused.
    QueryRate rate(limits.queryRate, limits.queryBurst, limits.maxRateAddresses);
    EXPECT_EQ(granted(rate, peer("198.51.100.7"), 6000, 10.0), 6000);
  }
  {
    // As fast as it can (a query every 50 us, 20,000 a second) for 10 s:
    // refused within its first 1,000, then held to the rate.
    QueryRate rate(limits.queryRate, limits.queryBurst, limits.maxRateAddresses);
    const PeerAddress flood = peer("198.51.100.8");
    int firstRefused = -1, got = 0;
    for (int i = 0; i < 200000; ++i) {
      const bool ok = rate.TryTake(flood, static_cast<std::uint64_t>(i / 20));
      got += ok;
      if (!ok && firstRefused < 0) firstRefused = i;
    }
    EXPECT_GE(firstRefused, 0);
    EXPECT_LT(firstRefused, 1000);
    EXPECT_LE(got, static_cast<int>(limits.queryBurst + 10 * limits.queryRate) + 1);
    EXPECT_LE(limits.queryRate, 1000.0);
    // Its neighbour is not touched, nor its own /64's other addresses spared.
    EXPECT_TRUE(rate.TryTake(peer("198.51.100.9"), 10000));
  }
  {
    QueryRate rate(limits.queryRate, limits.queryBurst, limits.maxRateAddresses);
    // Any address of one /64 draws on the same bucket.
    int got = 0;
    for (int i = 0; i < 1000; ++i) {
      got += rate.TryTake(peer("2001:db8:7:7::" + std::to_string(i % 9000 + 1)), 0);
    }
    EXPECT_EQ(got, static_cast<int>(limits.queryBurst));
    EXPECT_TRUE(rate.TryTake(peer("2001:db8:7:8::1"), 0));
  }
}

TEST(QueryRate, TableStaysWithinItsBoundForgettingTheLeastRecent) {
  QueryRate rate(10, 2, 3);
  const PeerAddress a = peer("192.0.2.1"), b = peer("192.0.2.2"), c = peer("192.0.2.3"), d = peer("192.0.2.4");
  EXPECT_EQ(granted(rate, a, 3, 0), 2);  // a spent
  EXPECT_EQ(granted(rate, b, 3, 0), 2);
  EXPECT_EQ(granted(rate, c, 1, 0), 1);
  EXPECT_FALSE(rate.TryTake(a, 0));  // a used most recently now: b is the oldest
  EXPECT_TRUE(rate.TryTake(d, 0));   // b goes
  EXPECT_EQ(rate.Size(), 3u);
  EXPECT_FALSE(rate.TryTake(a, 0));  // a kept its debt
  EXPECT_TRUE(rate.TryTake(b, 0));   // b starts full again: it was forgotten
  for (int i = 0; i < 5000; ++i)
    rate.TryTake(peer("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)), 0);
  EXPECT_EQ(rate.Size(), 3u);
}

}  // namespace
