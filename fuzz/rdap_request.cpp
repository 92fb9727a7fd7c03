// The HTTP front end's reading of a request and writing of its answer: a
// method and a path of any bytes are routed, and whatever name comes out is
// rendered, with a field of any bytes (as a string, and as the daemon's
// own JSON text), and the path as the request's Host, into an RDAP answer
// that must be valid JSON; a field whose text is JSON goes out as it is. A routed name holds no byte a name cannot, and
// encoding it again routes back to the same name.

#include <nlohmann/json.hpp>

#include <string>

#include "fuzz/fuzz_support.h"
#include "rdap/base_url.h"
#include "rdap/json_text.h"
#include "rdap/rdap_answer.h"
#include "rdap/route.h"

namespace {

constexpr std::size_t kMaxPath = RdapLimits{}.maxTargetBytes;

std::string percent_encode(const std::string& bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteStream in(data, size);
  static const char* methods[] = {"GET", "HEAD", "POST", "get", ""};
  const char* method = methods[in.byte() % 5];
  const std::uint8_t prefix = in.byte();
  std::string field = in.take(in.byte());
  std::string path = prefix & 1 ? "/domain/" : "";
  path += in.rest();

  const rdap::Route route = rdap::route_request(method, path, kMaxPath);
  if (route.kind == rdap::RouteKind::domain) {
    FUZZ_CHECK(!route.name.empty());
    FUZZ_CHECK(rdap::is_utf8(route.name));
    for (unsigned char c : route.name) FUZZ_CHECK(c >= 0x20 && c != 0x7f && c != '/');
    // One trailing dot is taken off: a name that still ends in one came with two.
    const std::string again = "/domain/" + percent_encode(route.name) + (route.name.back() == '.' ? "." : "");
    if (again.size() <= kMaxPath) {
      const rdap::Route back = rdap::route_request(method, again, kMaxPath);
      FUZZ_CHECK(back.kind == rdap::RouteKind::domain && back.name == route.name);
    }
  }

  lookup::LookupResult result;
  result.askedName = path;
  result.name = route.kind == rdap::RouteKind::domain ? route.name : path;
  result.outcome = static_cast<lookup::Outcome>(prefix % 5);
  result.reason = field;
  result.shownForm = prefix & 2 ? lookup::OtherForm::utf8 : lookup::OtherForm::none;
  lookup::Entry entry;
  entry.fields.push_back({field, field, true});
  entry.fields.push_back({"raw", "null", false, false, field});
  entry.type = VNSType::vornnet;
  entry.fields.push_back({"owner", field, true});
  entry.encryptedValue = field;
  if (prefix & 4) entry.type = VNSType::mirrow;
  result.entries.push_back(entry);
  const rdap::AnswerSite site{rdap::base_url({path, field, field, (prefix & 8) != 0}), field};
  FUZZ_CHECK(site.baseUrl.empty() || site.baseUrl.back() == '/');
  const rdap::HttpAnswer answer = rdap::answer_for(result, RdapLimits{}, site);
  FUZZ_CHECK(nlohmann::json::accept(answer.body));
  if (result.outcome == lookup::Outcome::records && rdap::is_utf8(field)) {
    const auto body = nlohmann::json::parse(answer.body);
    FUZZ_CHECK(body["vorn_records"][0]["fields"][field] == field || field == "raw" || field == "owner");
    // The daemon's text, where it is JSON, is the field's value as it is.
    if (rdap::is_json_value(field)) FUZZ_CHECK(answer.body.find("\"raw\":" + field) != std::string::npos);
  }
  FUZZ_CHECK(nlohmann::json::accept(rdap::json_string(field)));
  if (rdap::is_json_value(field)) FUZZ_CHECK(nlohmann::json::accept(field));
  FUZZ_CHECK(nlohmann::json::accept(rdap::bootstrap_answer(site).body));
  return 0;
}
