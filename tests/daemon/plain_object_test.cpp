// The plain reader takes apart only what it can read exactly as the JSON
// library would; everything else is left to the full parse. Each text that
// it reads is checked against the library's own reading of it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "daemon/plain_object.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

Members members_of(std::string_view text) {
  Members out;
  const auto members = vornd::plain_string_members(text);
  if (!members) return {{"(not read)", std::string(text)}};
  for (const auto& m : *members) out.emplace_back(m.key, m.value);
  return out;
}

}  // namespace

TEST(PlainObject, ReadsObjectsOfPlainStringsAsTheLibraryDoes) {
  const struct {
    const char* text;
    Members members;
  } cases[] = {
      {R"({"encrypted_value":"00ff","nonce":"ab"})", {{"encrypted_value", "00ff"}, {"nonce", "ab"}}},
      {"{}", {}},
      {" \t\r\n{ \"a\" :\n\"b\" , \"c\":\"\" }\n", {{"a", "b"}, {"c", ""}}},
      {R"({"a":"1","a":"2"})", {{"a", "1"}, {"a", "2"}}},  // the library keeps the last
      {R"({"":" ~!#$%&'()*+,-./:;<=>?@[]^_`{|}"})", {{"", " ~!#$%&'()*+,-./:;<=>?@[]^_`{|}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Members got = members_of(c.text);
    EXPECT_EQ(got, c.members);
    nlohmann::json rebuilt = nlohmann::json::object();
    for (const auto& [key, value] : got) rebuilt[key] = value;
    EXPECT_EQ(rebuilt, nlohmann::json::parse(c.text));
  }
}

TEST(PlainObject, LeavesEverythingElseToTheFullParse) {
  const std::vector<std::string> texts = {
      // JSON, but not plain strings only
      R"({"a":"\"b"})", R"({"a\u0041":"b"})", "{\"a\":\"\xc3\xa9\"}", R"({"a":1})", R"({"a":null})", R"({"a":["b"]})",
      R"({"a":{}})", R"(["a"])", R"("a")", "\"{}\"",
      // not JSON
      "", " ", "{", R"({"a":"b")", R"({"a":"b",})", R"({"a" "b"})", R"({"a":"b"}x)", R"({"a":"b"}{})", R"({,})",
      R"({"a":})", R"({"a)", std::string("{\"a\":\"b\"}\0", 10), std::string("{\"a\0\":\"b\"}", 10), "{\"a\":\"b\tc\"}",
      "{\"a\":\"b\x7f\"}", R"({'a':'b'})"};
  for (const std::string& text : texts) {
    EXPECT_FALSE(vornd::plain_string_members(text).has_value()) << text;
  }
}
