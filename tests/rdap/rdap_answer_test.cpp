#include "rdap/rdap_answer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "fake_lookup.h"
#include "rdap/base_url.h"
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

TEST(JsonText, AcceptsExactlyOneJsonValue) {
  for (const char* good :
       {"0", "-0", "1.50", "1E+2", "-1.5e-7", "true", "null", R"("a\u00e9\/\n")", "[]", "{}", " [1, {\"a\" : [ ]}] ",
        R"({"":{"":[null,false]}})", "\"caf\xc3\xa9\"", "1e-400", "123456789012345678901234567890"}) {
    EXPECT_TRUE(is_json_value(good)) << good;
  }
  for (const char* bad :
       {"",     " ",          "01",     "1.",      ".5",        "+1",       "1e",       "-",
        "tru",  "nul",        "[1,]",   "{\"a\"}", "{\"a\":}",  "{1:2}",    "[1 2]",    "[",
        "]",    "{\"a\":1,}", "1 2",    "\"\\x\"", "\"\\u12\"", "\"\x01\"", "\"\xff\"", "\"\xed\xa0\x80\"",
        "[1]]", "{}}",        "\"open", "NaN",     "9E9990",    "[-1e400]"}) {
    EXPECT_FALSE(is_json_value(bad)) << bad;
  }
  EXPECT_TRUE(is_json_value(std::string(100000, '[') + std::string(100000, ']')));  // no recursion
  EXPECT_FALSE(is_json_value(std::string(100000, '[') + std::string(99999, ']')));
}

// A record's field, as the reader gives it, goes out as the daemon's own
// text wherever that text is JSON, byte for byte, at any depth.
TEST(DomainJson, FieldValuesAtAnyDepthAsTheDaemonWroteThem) {
  struct Case {
    bool isString;
    const char* value;  // the reader's value: a string's bytes, or compact JSON
    const char* text;   // the daemon's text; "" where the reader kept none
    const char* out;    // what the answer holds for the field
  } cases[] = {
      {false, R"({"n":1.5})", R"({"n":1.50})", R"({"n":1.50})"},
      {false, R"({"a":1,"b":2})", R"({"b":2,"a":1})", R"({"b":2,"a":1})"},
      {false, "[[[100.0]]]", "[[[1E2]]]", "[[[1E2]]]"},
      {false, "[1,2]", "[1, 2,\n 3e-0]", "[1, 2,\n 3e-0]"},
      {true, "caf\xc3\xa9", R"("caf\u00e9")", R"("caf\u00e9")"},
      {true, "a/b", R"("a\/b")", R"("a\/b")"},
      {false, "-0.0", "-0.000", "-0.000"},
      {false, "1.5", "1.50", "1.50"},
      // Not JSON: the reader's own value instead.
      {false, R"({"n":1.5})", R"({"n":1.50)", R"({"n":1.5})"},
      {true, "x", "\"\xff\"", R"("x")"},
      {true, "line\n", "", R"("line\u000a")"},
      {false, "12", "", "12"},
      {false, "{bad", "", R"("{bad")"},
  };
  for (const Case& c : cases) {
    lookup::LookupResult result;
    result.askedName = result.name = "x.vorn";
    result.outcome = lookup::Outcome::records;
    lookup::Entry entry;
    entry.fields.push_back({"f", c.value, c.isString, !c.isString, c.text});
    result.entries.push_back(entry);
    const std::string text = domain_json(result);
    EXPECT_NE(text.find(std::string(R"("fields":{"f":)") + c.out + "}}"), std::string::npos) << c.text << "\n" << text;
    EXPECT_TRUE(json::accept(text)) << text;
  }
}

TEST(DomainJson, StandardMembers) {
  const AnswerSite site{"https://rdap.example/", "whois.example"};
  const json body = json::parse(domain_json(fake_result("abc.vorn"), site));
  EXPECT_EQ(body["status"], json({"active"}));
  EXPECT_EQ(body["port43"], "whois.example");
  EXPECT_EQ(body["links"], json::parse(R"([{"value":"https://rdap.example/domain/abc.vorn","rel":"self",
      "href":"https://rdap.example/domain/abc.vorn","type":"application/rdap+json"}])"));
  EXPECT_EQ(body["entities"], json::parse(R"([
      {"objectClassName":"entity","handle":"0581a7a2c5e8c3b6a0e6f6d3c5e1b2a4d9f0e8c7b6a5d4c3b2a1f0e9d8c7b6a5","roles":["registrant"]},
      {"objectClassName":"entity","handle":"9c3e1b7a5d2f8e4c6a0b9d7f5e3c1a8b6d4f2e0c9a7b5d3f1e8c6a4b2d0f9e7c","roles":["administrative"]}])"));
  EXPECT_FALSE(body.contains("events"));  // the daemon gives no dates
  // Members of an RFC 9083 domain object, or of the "vorn" extension.
  for (const auto& [key, value] : body.items()) {
    static const std::set<std::string> known = {"rdapConformance", "objectClassName", "handle", "ldhName",
                                                "unicodeName",     "status",          "links",  "port43",
                                                "entities",        "notices"};
    EXPECT_TRUE(known.count(key) || key.starts_with("vorn_")) << key;
  }
  for (const json& entity : body["entities"]) {
    EXPECT_FALSE(entity.contains("vcardArray"));  // no contact data is known
  }

  // The other form: the link asked for, and the object's own.
  const json other = json::parse(domain_json(fake_result("xn--bcher-kva.vorn"), site));
  EXPECT_EQ(other["links"][0]["value"], "https://rdap.example/domain/xn--bcher-kva.vorn");
  EXPECT_EQ(other["links"][0]["href"], "https://rdap.example/domain/b%C3%BCcher.vorn");

  // Known without records; no site: no links, no port43, no entities.
  const json empty = json::parse(domain_json(fake_result("empty.vorn")));
  EXPECT_EQ(empty["status"], json({"inactive"}));
  EXPECT_FALSE(empty.contains("links"));
  EXPECT_FALSE(empty.contains("port43"));
  EXPECT_FALSE(empty.contains("entities"));
}

TEST(DomainJson, OneEntityPerOwnerKey) {
  lookup::LookupResult result;
  result.askedName = result.name = "x.vorn";
  result.outcome = lookup::Outcome::records;
  auto record = [](VNSType type, std::vector<lookup::Field> fields) {
    lookup::Entry entry;
    entry.type = type;
    entry.fields = std::move(fields);
    return entry;
  };
  result.entries = {
      record(VNSType::vornnet, {{"backup_owner", "k0", true}}),
      record(VNSType::vornnet, {{"backup_owner", "k1", true}, {"owner", "k1", true}}),
      record(VNSType::vornnet, {{"owner", "k2", true}, {"backup_owner", "k1", true}}),
      record(VNSType::vornnet, {{"owner", "7", false, true}, {"backup_owner", "", true}}),  // not a key
      record(VNSType::mirrow, {{"owner", "k3", true}}),                                     // not vornnet
      record(VNSType::none, {{"owner", "k4", true}}),
  };
  const json body = json::parse(domain_json(result));
  EXPECT_EQ(body["entities"], json::parse(R"([
      {"objectClassName":"entity","handle":"k1","roles":["registrant","administrative"]},
      {"objectClassName":"entity","handle":"k2","roles":["registrant"]},
      {"objectClassName":"entity","handle":"k0","roles":["administrative"]}])"));
}

TEST(BaseUrl, FromHostOrABelievedProxy) {
  struct Case {
    RequestHost request;
    const char* want;
  } cases[] = {
      {{"rdap.example", "", ""}, "http://rdap.example/"},
      {{"127.0.0.1:8043", "", ""}, "http://127.0.0.1:8043/"},
      {{"[::1]:8043", "", ""}, "http://[::1]:8043/"},
      {{" board.lan ", "", ""}, "http://board.lan/"},
      {{"rdap.example", "proxy.example", "https"}, "http://rdap.example/"},  // not believed
      {{"127.0.0.1:8043", "rdap.example", "https", true}, "https://rdap.example/"},
      {{"127.0.0.1:8043", "evil.example, rdap.example", "http, https", true}, "https://rdap.example/"},
      {{"127.0.0.1:8043", "", "gopher", true}, "http://127.0.0.1:8043/"},
      {{"", "", ""}, ""},
      {{"a b", "", ""}, ""},
      {{"host/path", "", ""}, ""},
      {{"host:port", "", ""}, ""},
      {{"host:123456", "", ""}, ""},
      {{"[::1", "", ""}, ""},
      {{"[zz]", "", ""}, ""},
      {{"user@host", "", ""}, ""},
      {{"-x", "", ""}, ""},
      {{"127.0.0.1", "a\"b", "", true}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base_url(c.request), c.want) << c.request.host << " " << c.request.forwardedHost;
}

TEST(BootstrapAnswer, NamesThisServerForVorn) {
  const HttpAnswer answer = bootstrap_answer({"http://board.lan:8043/", ""});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.maxAge, kAnswerMaxAgeSeconds);
  const json body = json::parse(answer.body);
  EXPECT_EQ(body["version"], "1.0");
  EXPECT_EQ(body["services"], json::parse(R"([[["vorn"],["http://board.lan:8043/"]]])"));
  EXPECT_EQ(bootstrap_answer({}).status, 400);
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
  EXPECT_EQ(first["fields"]["comment"], "home \"node\"\n");
  EXPECT_EQ(first["fields"]["ttl"], 3600);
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
    // Answers about a name may be kept a while; refusals of the moment not.
    EXPECT_EQ(answer.maxAge, c.status == 200 || c.status == 404 ? kAnswerMaxAgeSeconds : 0u) << c.name;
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
  const std::string text = body["notices"].dump();
  EXPECT_NE(text.find("ABC.vorn and abc.vorn are different names"), std::string::npos);
  EXPECT_NE(text.find("lower-case"), std::string::npos);
  EXPECT_NE(text.find("no dates"), std::string::npos);
  EXPECT_NE(text.find("/bootstrap/dns.json"), std::string::npos);
}

}  // namespace
}  // namespace rdap
