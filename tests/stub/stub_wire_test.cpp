// vornd-stub over a real socket: the reply and refusal frames of the wire
// protocol, and the fault options (-s, -d, -D, -j, -B).

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "open_sealed.h"
#include "stub_harness.h"
#include "vectors/vectors.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Frames = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const char* const resolve = "rpc.vns_resolve";
const char* const owners = "rpc.vns_names_to_owners";

// Returned by value, so a member used straight from the call, as in abc().key_hex, lives until the
// end of that statement.
NameVector abc() { return load_name_vectors().front(); }

class StubWire : public ::testing::Test {
 protected:
  // Derived fixtures hand their fault options through here, because the stub is started during
  // construction, before SetUp runs.
  explicit StubWire(std::vector<std::string> args = {}) : stub(std::move(args)) {}
  // A fatal failure in SetUp makes googletest skip the test body, so no test talks to a stub that
  // did not start.
  void SetUp() override { ASSERT_TRUE(stub.ready) << stub.process.Stderr(); }

  // Declared before the stub and so destroyed after it. The dealers are locals of the test bodies
  // and close earlier still, which matters because ending a ZeroMQ context waits for its open
  // sockets.
  zmq::context_t context{1};
  stubtest::RunningStub stub;
};

TEST_F(StubWire, ResolveIsAnsweredWithReplyTagStatusAndSealedAddress) {
  stubtest::Dealer client(context, stub.endpoint);
  client.Send({resolve, "tag-1", abc().resolve_request_type2});
  const auto reply = client.Receive(20s);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 4u);
  EXPECT_EQ((*reply)[0], "REPLY");
  EXPECT_EQ((*reply)[1], "tag-1");
  EXPECT_EQ((*reply)[2], "200");
  const json body = json::parse((*reply)[3]);
  // The address is compared after opening it with the vector's key, so the check does not depend
  // on which nonce the stub used.
  const auto address = open_sealed(body["encrypted_value"], body["nonce"], abc().key_hex);
  ASSERT_TRUE(address);
  EXPECT_EQ(encoding::to_hex(*address), abc().address_hex);
  // The log line reaches its file independently of the reply, so the test waits for it instead of
  // reading the output once.
  EXPECT_TRUE(stub.process.WaitForOutput("rpc.vns_resolve bef5...9993 type 2: found\n", 20s));
}

TEST_F(StubWire, OwnersRequestOfTheServerIsAnswered) {
  stubtest::Dealer client(context, stub.endpoint);
  client.Send({owners, "o", abc().owners_request});
  const auto reply = client.Receive(20s);
  // Stops the test on a timeout or a wrong frame count, before frames 0 to 3 are indexed.
  ASSERT_TRUE(reply && reply->size() == 4u);
  EXPECT_EQ((Frames{(*reply)[0], (*reply)[1], (*reply)[2]}), (Frames{"REPLY", "o", "200"}));
  const json entries = json::parse((*reply)[3])["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["type"], 2);
  EXPECT_EQ(entries[0]["entry_index"], 0);
}

TEST_F(StubWire, UnknownEndpointAndUnreadableBodyAreRefusedWithError) {
  stubtest::Dealer client(context, stub.endpoint);
  client.Send({"rpc.vns_whatever", "e1", "{}"});
  // Comparing the optional itself makes a timeout, an extra frame or a missing one an ordinary
  // failure.
  EXPECT_EQ(client.Receive(20s), (Frames{"ERROR", "e1", "unknown endpoint"}));
  client.Send({resolve, "e2", "not json"});
  const auto refused = client.Receive(20s);
  ASSERT_TRUE(refused && refused->size() == 3u);
  EXPECT_EQ((*refused)[0], "ERROR");
  EXPECT_EQ((*refused)[1], "e2");
  // Only the start of the reason is fixed; the text after "bad request" may vary.
  EXPECT_EQ((*refused)[2].rfind("bad request", 0), 0u);
}

TEST_F(StubWire, MalformedMessagesAreDroppedAndTheNextIsServed) {
  stubtest::Dealer client(context, stub.endpoint);
  // Three messages that must get neither a reply nor an error: one without a tag, one with an
  // empty tag, and one whose 33-byte tag is a byte too long.
  client.Send({resolve});
  client.Send({resolve, "", abc().resolve_request_type2});
  client.Send({resolve, std::string(33, 't'), abc().resolve_request_type2});
  // The longest tag accepted, 32 bytes, made of bytes that are not valid UTF-8: tags are handled
  // as raw bytes and come back unchanged.
  const std::string longest(32, '\xff');
  client.Send({resolve, longest, abc().resolve_request_type2});
  const auto reply = client.Receive(20s);
  ASSERT_TRUE(reply);
  // The valid request went last, so an answer to any of the three before it would normally show up
  // here first; the wait below catches a later one.
  EXPECT_EQ((*reply)[1], longest);
  EXPECT_FALSE(client.Receive(300ms));
}

TEST_F(StubWire, ManyRequestsInFlightAreEachAnsweredOnceUnderTheirOwnTag) {
  stubtest::Dealer client(context, stub.endpoint);
  const int count = 100;
  for (int i = 0; i < count; ++i) {
    const bool known = i % 2 == 0;
    // The explicit length keeps the leading NUL byte, since a plain C string would end there. It
    // shows that tags with a zero byte survive the round trip.
    client.Send({resolve, std::string("\0", 1) + std::to_string(i),
                 known ? abc().resolve_request_type2 : abc().resolve_request_type0});
  }
  std::map<std::string, int> seen;
  for (int i = 0; i < count; ++i) {
    const auto reply = client.Receive(20s);
    ASSERT_TRUE(reply);
    // Skips the NUL byte so that stoi sees digits only.
    const int n = std::stoi(reply->at(1).substr(1));
    // Even numbers asked for type 2 and odd ones for type 0, which has no record: tag 7 must carry
    // "{}" and tag 8 must not. A reply under the wrong tag is caught when the parities differ.
    EXPECT_EQ(reply->at(3) == "{}", n % 2 == 1) << n;
    ++seen[reply->at(1)];
  }
  // Exactly 100 replies were read, so 100 distinct tags mean that none was repeated or lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
  EXPECT_FALSE(client.Receive(100ms));
}

class SilentStub : public StubWire {
 protected:
  SilentStub() : StubWire({"-s"}) {}
};

TEST_F(SilentStub, ReadsRequestsButNeverAnswers) {
  stubtest::Dealer client(context, stub.endpoint);
  client.Send({resolve, "s", abc().resolve_request_type2});
  client.Send({"rpc.unknown", "u", "{}"});
  // Waiting for the second request's line lets the next check read the first one's without
  // waiting. Both lines prove that the requests arrived and were handled, so the silence is
  // deliberate.
  EXPECT_TRUE(stub.process.WaitForOutput("rpc.unknown: refused: unknown endpoint (silent", 20s));
  EXPECT_NE(stub.process.Stdout().find("type 2: found (silent"), std::string::npos);
  EXPECT_FALSE(client.Receive(500ms));
}

class DelayedStub : public StubWire {
 protected:
  DelayedStub() : StubWire({"-d", "200", "-q"}) {}
};

TEST_F(DelayedStub, EveryReplyWaitsTheDelayButNoneWaitsForAnother) {
  stubtest::Dealer client(context, stub.endpoint);
  const int count = 20;
  // Taken before the first send, so the 200 ms lower bound holds for every reply. The upper bound
  // is 20 * 200 ms = 4 s, which overlapping delays stay far below.
  const auto sent = Clock::now();
  for (int i = 0; i < count; ++i) client.Send({resolve, std::to_string(i), abc().resolve_request_type2});
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(client.Receive(20s)) << i;
    EXPECT_GE(Clock::now() - sent, 200ms);
  }
  // One after another they would need count * 200 ms.
  EXPECT_LT(Clock::now() - sent, count * 200ms);
}

class DuplicatingStub : public StubWire {
 protected:
  DuplicatingStub() : StubWire({"-D", "2", "-q"}) {}
};

TEST_F(DuplicatingStub, AnswersEverySecondRequestTwice) {
  stubtest::Dealer client(context, stub.endpoint);
  for (int i = 1; i <= 4; ++i) client.Send({resolve, std::to_string(i), abc().resolve_request_type2});
  std::map<std::string, int> seen;
  // Four requests give six replies: one each for 1 and 3, two each for 2 and 4.
  for (int i = 0; i < 6; ++i) {
    const auto reply = client.Receive(20s);
    ASSERT_TRUE(reply) << i;
    ++seen[reply->at(1)];
  }
  EXPECT_FALSE(client.Receive(300ms));
  EXPECT_EQ(seen, (std::map<std::string, int>{{"1", 1}, {"2", 2}, {"3", 1}, {"4", 2}}));
}

class OversizingStub : public StubWire {
 protected:
  OversizingStub() : StubWire({"-B", "3000000", "-q"}) {}
};

// A misbehaving daemon: owners requests for unknown names get a body of the
// size asked for, again and again; known names and resolve requests are
// answered as ever.
TEST_F(OversizingStub, AnswersOwnersRequestsForUnknownNamesWithTheOversizedBody) {
  stubtest::Dealer client(context, stub.endpoint);
  const std::string unknown =
      R"({"entries":[{"name_hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","types":[2,0]}]})";
  for (int i = 0; i < 3; ++i) client.Send({owners, "big" + std::to_string(i), unknown});
  for (int i = 0; i < 3; ++i) {
    const auto reply = client.Receive(20s);
    ASSERT_TRUE(reply && reply->size() == 4u) << i;
    EXPECT_EQ((Frames{(*reply)[0], (*reply)[1], (*reply)[2]}), (Frames{"REPLY", "big" + std::to_string(i), "200"}));
    EXPECT_EQ((*reply)[3].size(), 3000000u);
    EXPECT_EQ(json::parse((*reply)[3]).get<std::string>().size(), 3000000u - 2);
  }
  client.Send({owners, "known", abc().owners_request});
  const auto known = client.Receive(20s);
  ASSERT_TRUE(known && known->size() == 4u);
  EXPECT_EQ(json::parse((*known)[3])["entries"].size(), 1u);
  client.Send({resolve, "r", abc().resolve_request_type2});
  const auto resolved = client.Receive(20s);
  ASSERT_TRUE(resolved && resolved->size() == 4u);
  EXPECT_TRUE(json::parse((*resolved)[3]).contains("nonce"));
}

class KeepingStub : public StubWire {
 protected:
  KeepingStub() : StubWire({"-c", "-q"}) {}
};

// Kept answers: a repeated request gets the same body under its own tag, and
// each other request its own answer.
TEST_F(KeepingStub, RepeatsGetTheKeptAnswerUnderTheirOwnTag) {
  stubtest::Dealer client(context, stub.endpoint);
  const Frames asked[] = {{owners, "o1", abc().owners_request},
                          {resolve, "r1", abc().resolve_request_type2},
                          {owners, "o2", abc().owners_request},
                          {resolve, "r2", abc().resolve_request_type2}};
  std::map<std::string, Frames> replies;
  for (const Frames& request : asked) {
    client.Send(request);
    const auto reply = client.Receive(20s);
    ASSERT_TRUE(reply && reply->size() == 4u) << request[1];
    EXPECT_EQ((*reply)[1], request[1]);
    replies[request[1]] = *reply;
  }
  EXPECT_EQ(replies["o1"][3], replies["o2"][3]);
  EXPECT_EQ(replies["r1"][3], replies["r2"][3]);
  EXPECT_TRUE(json::parse(replies["o1"][3]).contains("entries"));
  EXPECT_TRUE(json::parse(replies["r1"][3]).contains("nonce"));
}

class JitteryStub : public StubWire {
 protected:
  JitteryStub() : StubWire({"-j", "50", "-q"}) {}
};

TEST_F(JitteryStub, AnswersEveryRequestOnceWhateverTheOrder) {
  stubtest::Dealer client(context, stub.endpoint);
  const int count = 40;
  for (int i = 0; i < count; ++i) client.Send({owners, std::to_string(i), abc().owners_request});
  std::map<std::string, int> seen;
  for (int i = 0; i < count; ++i) {
    const auto reply = client.Receive(20s);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->at(0), "REPLY");
    ++seen[reply->at(1)];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
  // Waits well beyond the 50 ms given to -j, so that a late second answer would still be seen.
  EXPECT_FALSE(client.Receive(200ms));
}

class SlowStub : public StubWire {
 protected:
  SlowStub() : StubWire({"-d", "200", "-q"}) {}
};

// Many clients, each with several requests waiting: the delay is served by
// the timer queue, so the whole load takes about one delay, not one per request.
TEST_F(SlowStub, ManyClientsWithRequestsInFlightFlowTogether) {
  const int clients = 200, each = 3;
  std::vector<std::unique_ptr<stubtest::Dealer>> dealers;
  for (int c = 0; c < clients; ++c) {
    dealers.push_back(std::make_unique<stubtest::Dealer>(context, stub.endpoint));
  }
  const auto start = Clock::now();
  for (auto& dealer : dealers) {
    // Every client uses the tags "0", "1" and "2", so the stub must tell equal tags apart by
    // connection.
    for (int r = 0; r < each; ++r) dealer->Send({resolve, std::to_string(r), abc().resolve_request_type2});
  }
  std::vector<zmq::pollitem_t> items;
  // items[c] belongs to dealers[c], and the raw handles stay valid because dealers outlives the
  // polling.
  for (auto& dealer : dealers) items.push_back({dealer->Socket().handle(), 0, ZMQ_POLLIN, 0});
  int received = 0;
  // The time limit turns a lost reply into a failed count below instead of an endless loop.
  while (received < clients * each && Clock::now() - start < 60s) {
    zmq::poll(items.data(), items.size(), 1000ms);
    for (std::size_t c = 0; c < items.size(); ++c) {
      // One readiness report can stand for several queued messages, so a ready socket is read
      // until it is empty.
      if (!(items[c].revents & ZMQ_POLLIN)) continue;
      while (dealers[c]->Receive(0ms)) ++received;
    }
  }
  EXPECT_EQ(received, clients * each);
  // One after another: 600 * 200 ms = 120 s.
  EXPECT_LT(Clock::now() - start, 30s);
}

}  // namespace
