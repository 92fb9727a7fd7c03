#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/plain_owners.h"
#include "encoding/hex.h"
#include "lookup/lookup_for.h"
#include "vectors/vectors.h"
#include "whois/answer_text.h"

namespace {

ResolvedAddress address_of(const std::string& hex) {
  const std::string bytes = *encoding::from_hex(hex);
  std::array<unsigned char, 32> a{};
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return a;
}

std::string compose(const std::string& name, const vornd::ReplyParts& reply, FakeResolver& resolver) {
  return whois::answer_text(lookup_for(name, reply, resolver));
}

std::string compose(const std::string& body, const std::string& name = "abc.vorn") {
  FakeResolver none;
  return compose(name, parts_of({"200", body}), none);
}

}  // namespace

TEST(AnswerText, WorkedThreeEntryAnswer) {
  const auto v = load_name_vectors().at(0);
  ASSERT_EQ(v.name, "abc.vorn");
  FakeResolver resolver{{{VNSType::vornnet, address_of(v.address_hex)}}, {}};
  const std::string body = R"({"entries":[{"k":"x","type":2},{"encrypted_value":"ab12","type":0},{"type":1}]})";
  EXPECT_EQ(compose(v.name, parts_of({"200", body}), resolver),
            "; entry 0 for abc.vorn\n"
            "k: x\n"
            "type: vornnet\n"
            "current-address: " +
                v.address_zbase32 +
                ".vorn\n"
                "\n"
                "; entry 1 for abc.vorn\n"
                "type: mirrow\n"
                "encrypted-value: ab12\n"
                "; entry 2 for abc.vorn\n"
                "type: 1\n"
                "\n");
  // Types 2 and 0 are resolved, in entry order; the entry of type 1 is not.
  EXPECT_EQ(resolver.asked, (std::vector<VNSType>{VNSType::vornnet, VNSType::mirrow}));
}

// A reply in the daemon's plain shape is composed from its text; the same
// reply with one key written with an escape must take the full parse, and
// gives the same answer.
TEST(AnswerText, PlainRepliesAnswerAsTheirParsedTwins) {
  const auto v = load_name_vectors().at(0);
  const std::vector<std::string> bodies = {
      R"({"entries":[]})",
      R"({"entries":[{}]})",
      R"({"entries":[{"k":"x","type":2},{"encrypted_value":"ab12","type":0},{"type":1}]})",
      R"({"entries":[{"z":1,"type":"2","a":"A","a":"B","entry_index":3,"encrypted_value":"e"}]})",
      R"({"entries":[{"type":0},{"type":2,"encrypted_value":"ff"},{"type":999999999,"type":2}]})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    std::string twin = body;
    twin.replace(twin.find("\"entries\""), 9, "\"\\u0065ntries\"");
    ASSERT_TRUE(vornd::plain_owners_entries(body).has_value());
    ASSERT_FALSE(vornd::plain_owners_entries(twin).has_value());
    FakeResolver plain{{{VNSType::vornnet, address_of(v.address_hex)}}, {}}, parsed = plain;
    EXPECT_EQ(compose(v.name, parts_of({"200", body}), plain), compose(v.name, parts_of({"200", twin}), parsed));
    EXPECT_EQ(plain.asked, parsed.asked);
  }
}

TEST(AnswerText, StatusLinesHaveNoLineEnd) {
  FakeResolver r;
  EXPECT_EQ(compose("a.vorn", failed_reply(), r), "; cannot find info on a.vorn");
  EXPECT_EQ(compose("a.vorn", parts_of({R"({"entries":[]})"}), r), "; cannot find info on a.vorn");
  EXPECT_EQ(compose("a.vorn", parts_of({}), r), "; cannot find info on a.vorn");
  for (const char* body : {"{}", "[]", "[1,2]", "3", "null", R"("entries")", R"({"Entries":[]})"}) {
    EXPECT_EQ(compose(body, "a.vorn"), "; no results for a.vorn") << body;
  }
  for (const char* body : {"", "not json", "{} x", "{}{}", "[1,]"}) {
    const std::string answer = compose(body, "a.vorn");
    EXPECT_EQ(answer.rfind("; exception thrown while parsing response: [json.exception.parse_error", 0), 0u)
        << body << " -> " << answer;
  }
  EXPECT_EQ(compose(" \n{\"entries\":[]}\t "), "");  // blanks around one value are fine
  EXPECT_TRUE(r.asked.empty());
}

TEST(AnswerText, EmptyOrNullEntriesGiveAnEmptyAnswer) {
  EXPECT_EQ(compose(R"({"entries":[]})"), "");
  EXPECT_EQ(compose(R"({"entries":null})"), "");
  EXPECT_EQ(compose(R"({"entries":{}})"), "");
}

TEST(AnswerText, FieldsInByteOrderWithTheTypeLineAmongThem) {
  EXPECT_EQ(compose(R"({"entries":[{"z":1,"type":7,"a":"A","B":true,"entry_index":3,"_":null}]})"),
            "; entry 0 for abc.vorn\n"
            "B: true\n"
            "_: null\n"
            "a: A\n"
            "type: 7\n"
            "z: 1\n"
            "\n");
}

TEST(AnswerText, ValuesAreWrittenRawOrAsCompactJson) {
  EXPECT_EQ(compose(R"({"entries":[{"s":"two\nlines \"q\" \u00e9","n":1.5,"o":{"b":[1, 2],"a":{}},"e":-0}]})"),
            "; entry 0 for abc.vorn\n"
            "e: 0\n"
            "n: 1.5\n"
            "o: {\"a\":{},\"b\":[1,2]}\n"
            "s: two\nlines \"q\" \xc3\xa9\n"
            "\n");
}

TEST(AnswerText, TypeRules) {
  const struct {
    const char* type;
    const char* line;  // empty: no type line
    bool resolved;
  } cases[] = {
      {"2", "type: vornnet\n", true},
      {"2.0", "type: vornnet\n", true},
      {"2.9", "type: vornnet\n", true},
      {"0", "type: mirrow\n", true},
      {"-0.5", "type: mirrow\n", true},
      {"1", "type: 1\n", false},
      {"-1", "type: -1\n", false},
      {"1.5", "type: 1.5\n", false},
      {"2147483647", "type: 2147483647\n", false},
      // Beyond 32 bits a number is no type of ours: it must not wrap to 2 or 0.
      {"4294967298", "type: 4294967298\n", false},
      {"4294967296", "type: 4294967296\n", false},
      {"-4294967294", "type: -4294967294\n", false},
      {"18446744073709551618", "type: 1.8446744073709552e+19\n", false},
      {"1e300", "type: 1e+300\n", false},
      {"\"2\"", "", false},
      {"true", "", false},
      {"null", "", false},
      {"[2]", "", false},
  };
  for (const auto& c : cases) {
    FakeResolver r;
    const std::string answer = compose("n", parts_of({"", std::string(R"({"entries":[{"type":)") + c.type + "}]}"}), r);
    EXPECT_EQ(answer, std::string("; entry 0 for n\n") + c.line + "\n") << c.type;
    EXPECT_EQ(r.asked.size(), c.resolved ? 1u : 0u) << c.type;
  }
}

TEST(AnswerText, EntriesThatAreNotObjects) {
  EXPECT_EQ(compose(R"({"entries":[["p",{"q":1}],"s",5,false,null]})", "n"),
            "; entry 0 for n\n0: p\n1: {\"q\":1}\n\n"
            "; entry 1 for n\n: s\n\n"
            "; entry 2 for n\n: 5\n\n"
            "; entry 3 for n\n: false\n\n"
            "; entry 4 for n\n\n");
  // An object walks its member values in key order, a scalar is one entry.
  EXPECT_EQ(compose(R"({"entries":{"b":{"type":1},"a":"x"}})", "n"),
            "; entry 0 for n\n: x\n\n; entry 1 for n\ntype: 1\n\n");
  EXPECT_EQ(compose(R"({"entries":"x"})", "n"), "; entry 0 for n\n: x\n\n");
  EXPECT_EQ(compose(R"({"entries":7})", "n"), "; entry 0 for n\n: 7\n\n");
}

TEST(AnswerText, MirrowEndsWithItsValueOrAnEmptyLine) {
  EXPECT_EQ(compose(R"({"entries":[{"type":0,"encrypted_value":"ff"},{"type":0,"encrypted_value":""}]})", "n"),
            "; entry 0 for n\ntype: mirrow\nencrypted-value: ff\n"
            "; entry 1 for n\ntype: mirrow\n\n");
  // A vornnet record whose address does not resolve shows no value.
  EXPECT_EQ(compose(R"({"entries":[{"type":2,"encrypted_value":"ff"}]})", "n"), "; entry 0 for n\ntype: vornnet\n\n");
}

TEST(AnswerText, ExceptionLineAfterAPartlyWrittenEntry) {
  FakeResolver r;
  const std::string answer = compose(
      "n", parts_of({"", R"({"entries":[{"type":1},{"a":"x","encrypted_value":5,"z":"never"},{"type":2}]})"}), r);
  EXPECT_EQ(answer,
            "; entry 0 for n\ntype: 1\n\n"
            "; entry 1 for n\na: x\n"
            "; exception thrown while parsing response: [json.exception.type_error.302] type must be "
            "string, but is number");
  EXPECT_TRUE(r.asked.empty());
}

// An entry that cannot be read ends the answer there; the whole entries
// before it keep their addresses, and the one cut short is not resolved.
TEST(AnswerText, ExceptionLineAfterWholeEntries) {
  const auto v = load_name_vectors().at(0);
  FakeResolver r{{{VNSType::vornnet, address_of(v.address_hex)}}, {}};
  EXPECT_EQ(
      compose("n", parts_of({"", R"({"entries":[{"type":2},{"b":"x","encrypted_value":[1],"type":2},{"type":2}]})"}),
              r),
      "; entry 0 for n\ntype: vornnet\ncurrent-address: " + v.address_zbase32 +
          ".vorn\n\n"
          "; entry 1 for n\nb: x\n"
          "; exception thrown while parsing response: [json.exception.type_error.302] type must be "
          "string, but is array");
  EXPECT_EQ(r.asked, std::vector<VNSType>{VNSType::vornnet});
}

// What the link or the queue in front of it says instead of a reply.
TEST(AnswerText, FailedRequestsByKind) {
  FakeResolver r;
  EXPECT_EQ(compose("a.vorn", failed_reply(util::Kind::unavailable), r), "; cannot find info on a.vorn");
  EXPECT_EQ(compose("a.vorn", failed_reply(util::Kind::busy), r), "; the name service is busy, try again later");
  EXPECT_EQ(compose("a.vorn", util::Fail(util::Kind::too_large, "reply of 9000000 bytes, more than 8388608"), r),
            "; exception thrown while parsing response: reply of 9000000 bytes, more than 8388608");
}

TEST(AnswerText, NameIsWrittenAsReceived) {
  const std::string name("a\x01\\b", 4);
  EXPECT_EQ(compose("{}", name), "; no results for " + name);
}

namespace {

const std::string kExceptionLine = "; exception thrown while parsing response: ";

std::string compose_within(const std::string& body, const vornd::ReplyLimits& limits) {
  FakeResolver none;
  return whois::answer_text(lookup_for("n", parts_of({"200", body}), none, limits));
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string entries_of(std::size_t count) {
  std::string body = R"({"entries":[)";
  for (std::size_t i = 0; i < count; ++i) body += i ? ",{}" : "{}";
  return body + "]}";
}

// "entries" as an object: its member values are the entries.
std::string object_entries_of(std::size_t count) {
  std::string body = R"({"entries":{)";
  for (std::size_t i = 0; i < count; ++i) body += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  return body + "}}";
}

std::string headers_of(std::size_t count) {
  std::string answer;
  for (std::size_t i = 0; i < count; ++i) answer += "; entry " + std::to_string(i) + " for n\n\n";
  return answer;
}

}  // namespace

// The server's own limits: a reply at each is answered, one step past it gets
// the exception line with the reason.
TEST(AnswerText, RepliesAtTheDefaultLimits) {
  const Limits defaults;
  const std::string head = R"({"entries":[{"f":")", tail = R"("}]})";
  const std::string filler(defaults.maxReplyBytes - head.size() - tail.size(), 'x');
  const std::string full = head + filler + tail;
  ASSERT_EQ(full.size(), defaults.maxReplyBytes);
  EXPECT_EQ(compose(full, "n"), "; entry 0 for n\nf: " + filler + "\n\n");
  EXPECT_EQ(compose(full + " ", "n"), kExceptionLine + "reply of " + std::to_string(full.size() + 1) +
                                          " bytes, more than " + std::to_string(full.size()));

  // The body, "entries" and the entry are three levels; the field's value the rest.
  const std::size_t inner = static_cast<std::size_t>(defaults.maxReplyDepth) - 3;
  EXPECT_EQ(compose(R"({"entries":[{"f":)" + nested(inner) + "}]}", "n"),
            "; entry 0 for n\nf: " + nested(inner) + "\n\n");
  EXPECT_EQ(compose(R"({"entries":[{"f":)" + nested(inner + 1) + "}]}", "n"),
            kExceptionLine + "JSON nested deeper than " + std::to_string(defaults.maxReplyDepth));

  // The body, "entries", the entry and its field are four values; the field's elements the rest.
  const auto zeros = [](std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) list += i ? ",0" : "0";
    return list + "]";
  };
  const std::size_t elements = defaults.maxReplyValues - 4;
  EXPECT_EQ(compose(R"({"entries":[{"f":)" + zeros(elements) + "}]}", "n"),
            "; entry 0 for n\nf: " + zeros(elements) + "\n\n");
  EXPECT_EQ(compose(R"({"entries":[{"f":)" + zeros(elements + 1) + "}]}", "n"),
            kExceptionLine + "JSON of " + std::to_string(defaults.maxReplyValues + 1) + " values, more than " +
                std::to_string(defaults.maxReplyValues));
  // 10,000 empty objects in one field: 30 KB, within the size limit, once held as a megabyte.
  EXPECT_EQ(compose(R"({"entries":[{"f":)" + entries_of(10000).substr(11, 30001) + "}]}", "n"),
            kExceptionLine + "JSON of 10004 values, more than " + std::to_string(defaults.maxReplyValues));

  EXPECT_EQ(compose(entries_of(defaults.maxReplyEntries), "n"), headers_of(defaults.maxReplyEntries));
  EXPECT_EQ(compose(entries_of(defaults.maxReplyEntries + 1), "n"),
            kExceptionLine + std::to_string(defaults.maxReplyEntries + 1) + " entries, more than " +
                std::to_string(defaults.maxReplyEntries));
}

// What used to overflow the stack, or hold the messaging thread for seconds,
// is refused whole: nothing of the reply is shown.
TEST(AnswerText, HostileRepliesGetTheExceptionLine) {
  const vornd::ReplyLimits roomy{1 << 20, 32, 256, 1 << 20};
  const std::string deep = nested(100000);
  const struct {
    std::string body;
    std::string reason;  // under `roomy`
  } cases[] = {
      {R"({"entries":[{"f":)" + deep + "}]}", "JSON nested deeper than 32"},
      {R"({"entries":[)" + deep + "]}", "JSON nested deeper than 32"},
      {R"({"entries":[{"f":)" + std::string(100000, '{') + "}]}", "JSON nested deeper than 32"},
      {entries_of(100000), "100000 entries, more than 256"},
      {object_entries_of(300), "300 entries, more than 256"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compose_within(c.body, roomy), kExceptionLine + c.reason) << c.body.substr(0, 40);
    // The server's own limits refuse it too, by whichever limit it meets first.
    EXPECT_EQ(compose(c.body, "n").rfind(kExceptionLine, 0), 0u) << c.body.substr(0, 40);
  }
}

TEST(AnswerText, LimitsAreTheOnesGiven) {
  const vornd::ReplyLimits tight{40, 4, 2, 8};
  EXPECT_EQ(compose_within(R"({"entries":[{"f":[1]},{}]})", tight), "; entry 0 for n\nf: [1]\n\n; entry 1 for n\n\n");
  EXPECT_EQ(compose_within(R"({"entries":[{"f":[[1]]}]})", tight), kExceptionLine + "JSON nested deeper than 4");
  EXPECT_EQ(compose_within(R"({"entries":[{},{},{}]})", tight), kExceptionLine + "3 entries, more than 2");
  EXPECT_EQ(compose_within(R"({"entries":[{"f":"0123456789012345678"}]})", tight),
            kExceptionLine + "reply of 41 bytes, more than 40");
  // Within the limits, a body that is not JSON still gives the library's message.
  EXPECT_EQ(compose_within("[1,]", tight).rfind(kExceptionLine + "[json.exception.parse_error", 0), 0u);
}

// What a query is charged for a reply's result: the parsed reply as
// vornd::held_bytes_of reckons it, and the text it keeps; and the most one
// reply can cost.
TEST(AnswerText, HeldBytesFollowTheReply) {
  const std::string body = R"({"entries":[{"f":"x","type":2},{"type":0}]})";
  const vornd::ReplyLimits limits = reply_limits_of(Limits{});
  const std::size_t held = vornd::held_bytes_of(body.size(), 7);  // the body, "entries", two entries, three members
  EXPECT_GE(lookup::result_of_owners("n", parts_of({"200", body}), limits).heldBytes, held + 2 * body.size());
  std::string twin = body;
  twin.replace(twin.find("\"f\""), 3, "\"\\u0066\"");  // read through the library
  EXPECT_GE(lookup::result_of_owners("n", parts_of({"200", twin}), limits).heldBytes, held);
  // A reply refused whole holds nothing.
  EXPECT_EQ(lookup::result_of_owners("n", parts_of({"200", std::string(40000, ' ')}), limits).heldBytes, 0u);

  const Limits defaults;
  EXPECT_EQ(reply_cost_bound(defaults),
            2 * defaults.maxReplyBytes + vornd::held_bytes_of(defaults.maxReplyBytes, defaults.maxReplyValues));
}
