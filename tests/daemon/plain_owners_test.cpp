// The plain owners reader takes apart only replies that it reads exactly as
// the JSON library would, members in the library's order; everything else is
// left to the full parse. Each reply it reads is checked against the
// library's own reading.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "daemon/plain_owners.h"

namespace {

// The entries as the library would hold them, and the keys in walking order.
struct Reading {
  nlohmann::json entries = nlohmann::json::array();
  std::vector<std::vector<std::string>> keys;
};

Reading plain_reading(const std::vector<vornd::PlainEntry>& entries) {
  Reading r;
  for (const vornd::PlainEntry& entry : entries) {
    nlohmann::json object = nlohmann::json::object();
    std::vector<std::string> keys;
    for (const vornd::PlainField& f : entry) {
      const std::string key(f.key);
      object[key] =
          f.isNumber ? nlohmann::json(std::stoull(std::string(f.value))) : nlohmann::json(std::string(f.value));
      keys.push_back(key);
    }
    r.entries.push_back(std::move(object));
    r.keys.push_back(std::move(keys));
  }
  return r;
}

Reading library_reading(const std::string& text) {
  Reading r;
  r.entries = nlohmann::json::parse(text).at("entries");
  for (const auto& entry : r.entries) {
    std::vector<std::string> keys;
    for (const auto& member : entry.items()) keys.push_back(member.key());
    r.keys.push_back(std::move(keys));
  }
  return r;
}

}  // namespace

TEST(PlainOwners, ReadsTheDaemonsRepliesAsTheLibraryDoes) {
  // Entries of many fields, in reverse order with repeated keys, the last of
  // each kept: 17 fields or more are sorted another way than a handful.
  const auto many = [](int fields) {
    std::string entry = "{";
    for (int i = fields; i-- > 0;)
      entry += "\"k" + std::to_string(i % (fields / 2 + 1)) + "\":\"" + std::to_string(i) + "\"" + (i ? "," : "}");
    return entry;
  };
  const std::vector<std::string> texts = {
      "{\"entries\":[" + many(16) + "," + many(17) + "," + many(40) + "]}",
      R"({"entries":[]})",
      R"({"entries":[{}]})",
      // As the daemon writes them: members in byte order, an index, a type.
      R"({"entries":[{"encrypted_value":"00ff","entry_index":0,"owner":"3c2b","type":2},)"
      R"({"encrypted_value":"ab","entry_index":1,"type":0}]})",
      // Any order, repeated keys (the last kept), blanks wherever JSON allows them.
      " {\n\"entries\" : [ { \"z\" : 1 , \"a\":\"x\", \"a\" : \"y\", \"type\":7,\"B\":\"\"}\t] }\r\n",
      R"({"entries":[{"n":0,"m":999999999,"type":"2"}]})",
      R"({"entries":[{"encrypted_value":1,"encrypted_value":"ab"}]})",  // the string is the one kept
      R"({"entries":[{"":" ~!#$%&'()*+,-./:;<=>?@[]^_`{|}"}]})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto entries = vornd::plain_owners_entries(text);
    ASSERT_TRUE(entries.has_value());
    const Reading plain = plain_reading(*entries), library = library_reading(text);
    EXPECT_EQ(plain.entries, library.entries);
    EXPECT_EQ(plain.keys, library.keys);
  }
}

TEST(PlainOwners, LeavesEverythingElseToTheFullParse) {
  const std::vector<std::string> texts = {
      // JSON, but not of the plain shape
      R"({"entries":[{"a":"\"b"}]})", R"({"entries":[{"a\u0041":"b"}]})", "{\"entries\":[{\"a\":\"\xc3\xa9\"}]}",
      R"({"entries":[{"a":1.5}]})", R"({"entries":[{"a":1e2}]})", R"({"entries":[{"a":-1}]})",
      R"({"entries":[{"a":1234567890}]})", R"({"entries":[{"a":true}]})", R"({"entries":[{"a":null}]})",
      R"({"entries":[{"a":{}}]})", R"({"entries":[{"a":[]}]})", R"({"entries":[1]})", R"({"entries":["a"]})",
      R"({"entries":[[]]})", R"({"entries":{}})", R"({"entries":null})", R"({"entries":[],"more":"x"})",
      R"({"more":"x","entries":[]})", R"({"entries":[],"entries":[]})", R"({"\u0065ntries":[]})", "{}", "[]",
      R"({"entries":[{"encrypted_value":12}]})", R"({"entries":[{"encrypted_value":"ab","encrypted_value":1}]})",
      // not JSON
      "", "{", R"({"entries":[{"a":01}]})", R"({"entries":[{"a":00}]})", R"({"entries":[{"a":1x}]})",
      R"({"entries":[{"a":}]})", R"({"entries":[{"a":"b",}]})", R"({"entries":[{},]})", R"({"entries":[{}])",
      R"({"entries":[{}]}x)", R"({"entries":[{}]}{})", std::string("{\"entries\":[]}\0", 15),
      "{\"entries\":[{\"a\":\"b\tc\"}]}"};
  for (const std::string& text : texts) {
    EXPECT_FALSE(vornd::plain_owners_entries(text).has_value()) << text;
  }
}
