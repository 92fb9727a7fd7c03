// A query's road driven by hand: each daemon request it asks for is kept,
// and answered (or failed) by the test, as the server and the daemon would.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "limits/limits.h"
#include "limits/reply_limits.h"
#include "lookup/query.h"
#include "whois/answer_text.h"

namespace {

struct Asked {
  RequestKind kind;
  ReplyHandler handler;
};

struct Road {
  std::vector<Asked> asked;
  std::optional<lookup::LookupResult> delivered;
  QueryRoad road{reply_limits_of(Limits{}),
                 [this](ConnectionId, lookup::LookupResult result) { delivered = std::move(result); },
                 [this](ConnectionId, RequestKind kind, const char*, std::string, ReplyHandler handler) {
                   asked.push_back({kind, std::move(handler)});
                 },
                 [](ConnectionId, std::size_t) { return true; },
                 [](ConnectionId) { return true; },
                 [](bool) {}};
};

// One vornnet record, whose address is asked for with a resolve request.
const char* kOneVornnet = R"({"entries":[{"k":"x","type":2}]})";

// However the resolve ends, the client reads what it means: an address, a
// record without one (the daemon answered, or could not be asked), or the
// busy line when the request waited past its bound and was never sent.
TEST(Query, TheResolvesEndingDecidesTheAnswer) {
  const struct {
    const char* what;
    Reply reply;
    lookup::Outcome outcome;
    bool hasAddress;
  } cases[] = {
      {"turned away busy", util::Fail(util::Kind::busy, "waited past its bound"), lookup::Outcome::busy, false},
      {"the daemon away", util::Fail(util::Kind::unavailable, "no session"), lookup::Outcome::records, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Road r;
    Query::Begin(r.road, 7, "abc.vorn");
    ASSERT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.asked[0].kind, RequestKind::owners);
    r.asked[0].handler(std::vector<std::string>{"200", kOneVornnet});
    ASSERT_EQ(r.asked.size(), 2u);
    EXPECT_EQ(r.asked[1].kind, RequestKind::resolve);
    EXPECT_FALSE(r.delivered) << "nothing until the resolve ends";
    r.asked[1].handler(c.reply);
    ASSERT_TRUE(r.delivered);
    EXPECT_EQ(r.delivered->outcome, c.outcome);
    if (c.outcome == lookup::Outcome::busy) {
      EXPECT_EQ(whois::answer_text(*r.delivered), "; the name service is busy, try again later");
    } else {
      ASSERT_EQ(r.delivered->entries.size(), 1u);
      EXPECT_EQ(r.delivered->entries[0].address.has_value(), c.hasAddress);
    }
  }
}

}  // namespace
