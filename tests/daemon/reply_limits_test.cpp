// The bounded reader of reply bodies, and the owners and resolve readers
// that use it: at each limit a reply is read, one step past it it is not.

#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "daemon/owners.h"
#include "daemon/reply_json.h"
#include "daemon/resolve.h"
#include "encoding/hex.h"
#include "vectors/vectors.h"

namespace {

constexpr vornd::ReplyLimits kSmall{1000, 3, 3, 12};

std::string nested(int depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// Bytes handed out by glibc's allocator, large blocks included.
std::size_t allocated_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string reason_of(const std::string& body, const vornd::ReplyLimits& limits = kSmall) {
  const auto parsed = vornd::parse_reply_body(body, limits);
  return parsed.Ok() ? "ok" : parsed.Error();
}

}  // namespace

TEST(ReplyBody, SizeLimit) {
  const std::string at = "\"" + std::string(998, 'x') + "\"";
  ASSERT_EQ(at.size(), 1000u);
  EXPECT_EQ(reason_of(at), "ok");
  EXPECT_EQ(reason_of(at + " "), "reply of 1001 bytes, more than 1000");
  // The size is checked before the text is looked at.
  EXPECT_EQ(reason_of(std::string(5000, '[')), "reply of 5000 bytes, more than 1000");
}

TEST(ReplyBody, DepthCountsBracketsOutsideStrings) {
  const struct {
    const char* body;
    bool within;  // of a depth of 3
  } cases[] = {
      {"[[[]]]", true},
      {"[[[[]]]]", false},
      {R"({"a":{"b":{"c":1}}})", true},
      {R"({"a":{"b":{"c":{}}}})", false},
      {R"([{"a":[]},{"b":[]},[[]]])", true},  // siblings do not add up
      {R"(["[[[[{{{{", "]]]]"])", true},
      {R"(["\"[[[[\"", "{{{{"])", true},  // an escaped quote does not end the string
      {R"(["\\", [[[]]]])", false},       // an escaped backslash does not escape the quote
      {R"(["\\\"[[[["])", true},
      {R"(["\u005b[[[["])", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(c.body), c.within ? "ok" : "JSON nested deeper than 3") << c.body;
  }
  // The JSON library ends the text at a NUL outside a string, and so does the count.
  using namespace std::string_literals;
  EXPECT_EQ(reason_of("[[]]\0[[[[[["s), "ok");
  EXPECT_EQ(reason_of("[\"\0\"][[[["s), "JSON nested deeper than 3");
}

TEST(ReplyBody, DeepTextIsRefusedBeforeItIsParsed) {
  const vornd::ReplyLimits wide{1 << 20, 32, 256, 1 << 20};
  EXPECT_EQ(reason_of(nested(32), wide), "ok");
  EXPECT_EQ(reason_of(nested(33), wide), "JSON nested deeper than 32");
  EXPECT_EQ(reason_of(nested(100000), wide), "JSON nested deeper than 32");
  EXPECT_EQ(reason_of(std::string(100000, '{'), wide), "JSON nested deeper than 32");
}

TEST(ReplyBody, ValuesCountEveryElementAndMemberOutsideStrings) {
  const struct {
    const char* body;
    std::size_t values;
  } cases[] = {
      {"0", 1},
      {"[]", 1},
      {"{}", 1},
      {" [ ] ", 1},
      {"[0]", 2},
      {"[ 0 , 1 ]", 3},
      {"[[],{},\"\"]", 4},
      {R"({"a":0})", 2},  // a member counts once: its key is no value of its own
      {R"({"a":{},"b":[1,2]})", 5},
      {R"(["a,b", "[{", "\",\""])", 4},  // commas and brackets inside strings are text
      {"[{},{},{},{},{},{},{},{},{},{},{}]", 12},
  };
  const vornd::ReplyLimits roomy{1000, 3, 3, 100};
  for (const auto& c : cases) {
    const auto parsed = vornd::parse_reply_body(c.body, roomy);
    ASSERT_TRUE(parsed.Ok()) << c.body;
    EXPECT_EQ(parsed.Value().heldBytes, vornd::held_bytes_of(std::string(c.body).size(), c.values)) << c.body;
    vornd::ReplyLimits at = roomy;
    at.maxValues = c.values;
    EXPECT_EQ(reason_of(c.body, at), "ok") << c.body;
    at.maxValues = c.values - 1;
    EXPECT_EQ(reason_of(c.body, at),
              "JSON of " + std::to_string(c.values) + " values, more than " + std::to_string(c.values - 1))
        << c.body;
  }
  // The depth is told first when both are past their limit.
  EXPECT_EQ(reason_of("[[[[0,0,0,0,0,0,0,0,0,0,0,0,0]]]]"), "JSON nested deeper than 3");
}

// The bytes a parsed body is said to hold are at least what the JSON library
// takes from the allocator for it, for the shapes that cost it most per byte
// of text. (Under a sanitizer's allocator glibc counts nothing: no check.)
TEST(ReplyBody, HeldBytesCoverWhatTheParseTakes) {
  const auto repeated = [](const std::string& item, std::size_t count) {
    std::string body = "[";
    for (std::size_t i = 0; i < count; ++i) body += (i ? "," : "") + item;
    return body + "]";
  };
  std::string keyed = "{";
  for (int i = 0; i < 2000; ++i) keyed += (i ? ",\"" : "\"") + std::string(12, 'k') + std::to_string(1000 + i) + "\":0";
  keyed += "}";
  const std::string shapes[] = {
      repeated("{}", 10000),
      repeated("[]", 10000),
      repeated("\"\"", 10000),
      repeated("0", 15000),
      repeated("{\"a\":0}", 4000),
      repeated("\"0123456789abcdef\"", 1500),
      repeated("[[[]]]", 4000),
      keyed,
      "\"" + std::string(30000, 'x') + "\"",
  };
  const vornd::ReplyLimits roomy{1 << 20, 32, 256, 1 << 20};
  for (const std::string& body : shapes) {
    const std::size_t before = allocated_bytes();
    auto parsed = vornd::parse_reply_body(body, roomy);
    const std::size_t after = allocated_bytes();
    ASSERT_TRUE(parsed.Ok()) << body.substr(0, 40);
    const std::size_t taken = after > before ? after - before : 0;
    EXPECT_LE(taken, parsed.Value().heldBytes) << body.substr(0, 40);
  }
}

TEST(ReplyBody, TextThatIsNotOneValueGivesTheLibrarysMessage) {
  for (const char* body : {"", "not json", "{} x", "[1,]"}) {
    EXPECT_EQ(reason_of(body).rfind("[json.exception.parse_error", 0), 0u) << body;
  }
  EXPECT_EQ(reason_of(" \n[1]\t"), "ok");
}

TEST(OwnersReply, KindsAndEntryCount) {
  const auto read = [](std::vector<std::string> parts) {
    return vornd::read_owners_reply(vornd::ReplyParts(std::move(parts)), kSmall);
  };
  const auto failed = vornd::read_owners_reply(util::Fail(util::Kind::busy, "waited too long"), kSmall);
  EXPECT_TRUE(failed.Is(util::Kind::busy));
  EXPECT_EQ(failed.Error(), "waited too long");
  EXPECT_TRUE(read({"{}"}).Is(util::Kind::unavailable));
  EXPECT_FALSE(read({"200", "[]"}).Value().known);
  EXPECT_FALSE(read({"200", R"({"Entries":[]})"}).Value().known);
  EXPECT_TRUE(read({"200", "[1,"}).Is(util::Kind::corrupt));

  const struct {
    const char* entries;
    std::size_t count;
    const char* reason;  // empty: read
  } cases[] = {
      {"[1,2,3]", 3, ""},
      {"[1,2,3,4]", 0, "4 entries, more than 3"},
      {R"({"a":1,"b":2,"c":3})", 3, ""},
      {R"({"a":1,"b":2,"c":3,"d":4})", 0, "4 entries, more than 3"},
      {"null", 0, ""},
      {"\"one\"", 1, ""},
      {"[[1,2,3,4,5]]", 1, ""},  // the elements of one entry are not entries
  };
  for (const auto& c : cases) {
    const auto reply = read({"200", std::string(R"({"entries":)") + c.entries + "}"});
    if (*c.reason) {
      ASSERT_FALSE(reply.Ok()) << c.entries;
      EXPECT_TRUE(reply.Is(util::Kind::too_large));
      EXPECT_EQ(reply.Error(), c.reason);
    } else {
      ASSERT_TRUE(reply.Ok()) << c.entries;
      EXPECT_TRUE(reply.Value().known);
      EXPECT_EQ(reply.Value().entries.size(), c.count) << c.entries;
    }
  }
  EXPECT_EQ(read({"200", nested(4)}).Error(), "JSON nested deeper than 3");
  EXPECT_TRUE(read({"200", nested(4)}).Is(util::Kind::too_large));
}

// Both ways of reading give the same entries, whose views stay good in a copy.
TEST(OwnersReply, OneViewOfPlainAndParsedReplies) {
  const vornd::ReplyLimits roomy{1 << 20, 32, 256, 1 << 20};
  const std::string plain = R"({"entries":[{"z":"1","type":2,"a":"x","entry_index":4,"encrypted_value":"ff"}]})";
  std::string twin = plain;
  twin.replace(twin.find("\"a\""), 3, "\"\\u0061\"");
  for (const std::string& body : {plain, twin}) {
    SCOPED_TRACE(body);
    std::optional<vornd::OwnersReply> kept;
    {
      auto reply = vornd::read_owners_reply(vornd::ReplyParts(std::vector<std::string>{"200", body}), roomy);
      ASSERT_TRUE(reply.Ok());
      kept = reply.Value();  // a copy, the reply parts gone after it
    }
    ASSERT_EQ(kept->entries.size(), 1u);
    const vornd::OwnersEntry& entry = kept->entries[0];
    ASSERT_EQ(entry.fields.size(), 2u);
    EXPECT_EQ(entry.fields[0].key, "a");
    EXPECT_EQ(entry.fields[0].value, "x");
    EXPECT_TRUE(entry.fields[0].isString);
    EXPECT_EQ(entry.fields[1].key, "z");
    ASSERT_TRUE(entry.type.has_value());
    EXPECT_EQ(entry.type->value, "2");
    EXPECT_TRUE(entry.type->isNumber);
    EXPECT_EQ(entry.typeAt, 1u);
    EXPECT_EQ(entry.encryptedValue, "ff");
    EXPECT_TRUE(kept->fault.empty());
  }
}

TEST(ResolveReply, BoundedBySizeAndDepth) {
  const auto v = load_name_vectors().at(0);
  const auto resolve = [&](const std::string& body, const vornd::ReplyLimits& limits) {
    const ResolvedAddress a = vornd::read_resolve_reply(vornd::ReplyParts(std::vector<std::string>{"200", body}),
                                                        v.name, VNSType::vornnet, limits);
    return a ? encoding::to_hex({reinterpret_cast<const char*>(a->data()), a->size()}) : "(none)";
  };
  const std::string sealed = R"("encrypted_value":")" + v.encrypted_value_hex + R"(","nonce":")" + v.nonce_hex + "\"";
  const std::string body = "{" + sealed + "}";
  EXPECT_EQ(resolve(body, {body.size(), 1, 1, 3}), v.address_hex);
  EXPECT_EQ(resolve(body, {body.size() - 1, 1, 1, 3}), "(none)");
  EXPECT_EQ(resolve(body, {body.size(), 1, 1, 2}), "(none)");  // the object and its two members
  // Extra members are ignored, but not when they are nested too deep.
  const vornd::ReplyLimits limits{1 << 20, 32, 1, 1 << 20};
  EXPECT_EQ(resolve("{" + sealed + R"(,"x":)" + nested(31) + "}", limits), v.address_hex);
  EXPECT_EQ(resolve("{" + sealed + R"(,"x":)" + nested(32) + "}", limits), "(none)");
  EXPECT_EQ(resolve("{" + sealed + R"(,"x":)" + nested(100000) + "}", limits), "(none)");
}
