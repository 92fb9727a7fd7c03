// The owners reader keeps each member's JSON text as the daemon wrote it,
// at any depth, beside the library's value: replies that take the full
// parse, members in the library's walking order, repeated keys, entries
// that are not objects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/owners.h"
#include "daemon/raw_entries.h"

namespace {

constexpr vornd::ReplyLimits kRoomy{1 << 20, 64, 100, 10000};

// "key=text" for each member of each entry, as the reader gives them.
std::vector<std::string> texts_of(const std::string& body) {
  auto reply = vornd::read_owners_reply(vornd::ReplyParts(std::vector<std::string>{"200", body}), kRoomy);
  EXPECT_TRUE(reply.Ok()) << body;
  std::vector<std::string> out;
  if (!reply.Ok()) return out;
  for (const vornd::OwnersEntry& entry : reply.Value().entries) {
    if (entry.type) out.push_back("type=" + std::string(entry.type->text));
    for (const vornd::OwnersMember& m : entry.fields) out.push_back(std::string(m.key) + "=" + std::string(m.text));
  }
  return out;
}

TEST(RawEntries, MembersKeepTheDaemonsText) {
  using V = std::vector<std::string>;
  struct Case {
    std::string body;
    V want;
  } cases[] = {
      // Numbers at any depth keep their spelling; an object its member order
      // and its blanks; a string its escapes.
      {R"({"entries":[{"n":{"x": 1.50, "a":[1E+2,-0,0.000]},"type":2.0}]})",
       V{"type=2.0", R"(n={"x": 1.50, "a":[1E+2,-0,0.000]})"}},
      {R"({"entries":[{"s":"caf\u00e9 \/ \"q\"","b":true,"z":null}]})",
       V{"b=true", R"(s="caf\u00e9 \/ \"q\"")", "z=null"}},
      // A repeated key: the library keeps the last, and so does its text.
      {R"({"entries":[{"k":[1.0],"k":{"d":"\u0041"}}]})", V{R"(k={"d":"\u0041"})"}},
      // Two entries, a key with an escape, nesting with brackets in strings.
      {R"( {"entries" : [ {"a\u0062":"]}"} , {"o":[["[",{"}":1.10}]]} ] } )",
       V{R"(ab="]}")", R"(o=[["[",{"}":1.10}]])"}},
      // Entries as an object (walked by key), an entry that is an array.
      {R"({"entries":{"b":{"v":2.50},"a":[7.0,"x"]}})", V{"0=7.0", R"(1="x")", "v=2.50"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(c.body), c.want) << c.body;
}

TEST(RawEntries, PlainRepliesLeaveTheTextToTheValue) {
  // Read without the full parse: a plain string or integer is its own text.
  EXPECT_EQ(texts_of(R"({"entries":[{"a":"x","n":12,"type":2}]})"), (std::vector<std::string>{"type=", "a=", "n="}));
}

TEST(RawEntries, ScansNestingWithoutRecursion) {
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const auto entries = vornd::raw_entries(R"({"entries":[{"d":)" + deep + "}]}");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(vornd::raw_text_of((*entries)[0], "d"), deep);
  EXPECT_FALSE(vornd::raw_entries("[1]"));
  EXPECT_FALSE(vornd::raw_entries(R"({"other":[]})"));
  EXPECT_EQ(vornd::raw_entries(R"({"entries":null})")->size(), 0u);
}

}  // namespace
