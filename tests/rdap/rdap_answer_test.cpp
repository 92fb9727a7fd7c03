#include "rdap/rdap_answer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_lookup.h"
#include "rdap/json_text.h"

namespace rdap {
namespace {

using nlohmann::json;
using rdap_test::fake_result;

// RFC 9083's members every answer has, and those of its kind.
void expect_rdap_shape(const json& body) {
  ASSERT_TRUE(body.is_object());
  ASSERT_TRUE(body.contains("rdapConformance"));
  EXPECT_EQ(body["rdapConformance"], json({"rdap_level_0", "vorn"}));
  if (body.contains("errorCode")) {
    EXPECT_TRUE(body["errorCode"].is_number_integer());
    EXPECT_TRUE(body["title"].is_string());
    EXPECT_TRUE(body["description"].is_array());
  }
}

TEST(JsonString, EscapesWhatJsonRequiresAndRepairsBadUtf8) {
  EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_string(std::string("\x01\n\x7f", 3)), R"("\u0001\u000a\u007f")");
  EXPECT_EQ(json_string(std::string("\0", 1)), R"("\u0000")");
  EXPECT_EQ(json_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(json_string("\xff"
                        "a\xc3"),
            R"("\ufffda\ufffd")");
  EXPECT_EQ(json_string("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")");
  // Whatever the bytes, the output parses back.
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_TRUE(json::accept(json_string(all)));
}

TEST(NameForms, GivesTheFormsTheNameHas) {
  struct Case {
    const char* name;
    const char* ldh;      // nullptr: none
    const char* unicode;  // nullptr: none
  } cases[] = {
      {"abc.vorn", "abc.vorn", nullptr},
      {"b\xc3\xbc"
       "cher.vorn",
       "xn--bcher-kva.vorn",
       "b\xc3\xbc"
       "cher.vorn"},
      {"xn--bcher-kva.vorn", "xn--bcher-kva.vorn",
       "b\xc3\xbc"
       "cher.vorn"},
      {"under_score.vorn", nullptr, nullptr},  // not LDH, all ASCII
      {"B\xc3\x9c"
       "CHER.vorn",
       nullptr,
       "B\xc3\x9c"
       "CHER.vorn"},  // upper case: no A-label
      {"a..b", nullptr, nullptr},
      {"\xff", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const NameForms forms = name_forms(c.name);
    EXPECT_EQ(forms.ldhName.has_value(), c.ldh != nullptr) << c.name;
    if (c.ldh && forms.ldhName) {
      EXPECT_EQ(*forms.ldhName, c.ldh);
    }
    EXPECT_EQ(forms.unicodeName.has_value(), c.unicode != nullptr) << c.name;
    if (c.unicode && forms.unicodeName) {
      EXPECT_EQ(*forms.unicodeName, c.unicode);
    }
  }
}

TEST(DomainJson, RecordsAsTheDaemonGaveThem) {
  const std::string text = domain_json(fake_result("abc.vorn"));
  // Raw values keep their own spelling: 1.50 is not rewritten as 1.5, and a
  // type beyond 32 bits is not wrapped.
  EXPECT_NE(text.find(R"("tags":["a",1.50,{"k":null}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("type":4294967298,"fields")"), std::string::npos) << text;
  const json body = json::parse(text);
  expect_rdap_shape(body);
  EXPECT_EQ(body["objectClassName"], "domain");
  EXPECT_EQ(body["handle"], "abc.vorn");
  EXPECT_EQ(body["ldhName"], "abc.vorn");
  EXPECT_FALSE(body.contains("unicodeName"));
  ASSERT_EQ(body["vorn_records"].size(), 3u);
  const json& first = body["vorn_records"][0];
  EXPECT_EQ(first["type"], 2);
  EXPECT_EQ(first["typeName"], "vornnet");
  EXPECT_EQ(first["fields"], json({{"comment", "home \"node\"\n"}, {"ttl", 3600}}));
  EXPECT_EQ(first["address"], "pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn");
  const json& second = body["vorn_records"][1];
  EXPECT_EQ(second["typeName"], "mirrow");
  EXPECT_EQ(second["encryptedValue"], "0011aabb");
  EXPECT_FALSE(second.contains("address"));
  const json& third = body["vorn_records"][2];
  EXPECT_FALSE(third.contains("typeName"));
  EXPECT_EQ(third["fields"]["note"], "caf\xc3\xa9 \x01");
  EXPECT_TRUE(body["notices"].is_array());
  EXPECT_EQ(body["notices"].size(), 1u);
}

TEST(DomainJson, OtherFormAndEmptyList) {
  const json shown = json::parse(domain_json(fake_result("xn--bcher-kva.vorn")));
  EXPECT_EQ(shown["handle"],
            "b\xc3\xbc"
            "cher.vorn");
  EXPECT_EQ(shown["unicodeName"],
            "b\xc3\xbc"
            "cher.vorn");
  EXPECT_EQ(shown["ldhName"], "xn--bcher-kva.vorn");
  ASSERT_EQ(shown["notices"].size(), 2u);
  EXPECT_NE(shown["notices"][1]["description"][0].get<std::string>().find("xn--bcher-kva.vorn"), std::string::npos);

  const json empty = json::parse(domain_json(fake_result("empty.vorn")));
  EXPECT_EQ(empty["vorn_records"], json::array());
}

TEST(AnswerFor, MapsEveryOutcome) {
  RdapLimits limits;
  limits.retryAfterAway = 7;
  limits.retryAfterBusy = 3;
  struct Case {
    const char* name;
    int status;
    unsigned retryAfter;
  } cases[] = {
      {"abc.vorn", 200, 0},  {"empty.vorn", 200, 0}, {"nosuch.vorn", 404, 0},
      {"away.vorn", 503, 7}, {"busy.vorn", 503, 3},  {"broken.vorn", 502, 0},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = answer_for(fake_result(c.name), limits);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.retryAfter, c.retryAfter) << c.name;
    EXPECT_STREQ(answer.contentType, kRdapJson);
    const json body = json::parse(answer.body);
    expect_rdap_shape(body);
    if (c.status != 200) {
      EXPECT_EQ(body["errorCode"], c.status) << c.name;
    }
  }
  const json broken = json::parse(answer_for(fake_result("broken.vorn"), limits).body);
  EXPECT_NE(broken["description"][0].get<std::string>().find("reply nested deeper than 64"), std::string::npos);
}

TEST(HelpAnswer, IsAnRdapHelpObject) {
  const HttpAnswer answer = help_answer();
  EXPECT_EQ(answer.status, 200);
  const json body = json::parse(answer.body);
  expect_rdap_shape(body);
  EXPECT_TRUE(body["notices"].is_array());
  EXPECT_FALSE(body.contains("errorCode"));
}

}  // namespace
}  // namespace rdap
