#include "rdap/rdap_answer.h"

#include <algorithm>
#include <vector>

#include "encoding/idna.h"
#include "encoding/zbase32.h"
#include "rdap/json_text.h"
#include "rdap/route.h"

namespace rdap {
namespace {

constexpr std::string_view kConformance = R"("rdapConformance":["rdap_level_0","vorn"])";

bool is_ldh_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  for (char c : label) {
    const bool ldh = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ldh) return false;
  }
  return true;
}

bool is_ldh(std::string_view name) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    if (!is_ldh_label(name.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_ascii(std::string_view name) {
  for (unsigned char c : name)
    if (c >= 0x80) return false;
  return true;
}

void append_member(std::string& out, std::string_view key, std::string_view text) {
  out += ',';
  append_json_string(out, key);
  out += ':';
  append_json_string(out, text);
}

void append_notice(std::string& out, std::string_view title, std::string_view description) {
  out += "{\"title\":";
  append_json_string(out, title);
  out += ",\"description\":[";
  append_json_string(out, description);
  out += "]}";
}

std::string_view type_name(VNSType type) {
  switch (type) {
    case VNSType::vornnet:
      return "vornnet";
    case VNSType::mirrow:
      return "mirrow";
    case VNSType::none:
      break;
  }
  return {};
}

// The daemon's own JSON text where the reader kept it and it is JSON; else
// a string written out, or the compact JSON text the reader made.
void append_field_value(std::string& out, const lookup::Field& field) {
  if (!field.text.empty() && is_json_value(field.text))
    out += field.text;
  else if (field.isString)
    append_json_string(out, field.value);
  else if (is_json_value(field.value))
    out += field.value;
  else
    append_json_string(out, field.value);
}

// The keys vornnet records name as owner and backup owner, each once, with
// the roles they have: the owners first (a client that shows one entity
// shows the owner), each group in the order its keys first come.
struct Owner {
  std::string_view key;
  bool registrant = false;
  bool administrative = false;
};

std::vector<Owner> owners_of(const lookup::LookupResult& result) {
  std::vector<Owner> owners;
  for (const lookup::Entry& entry : result.entries) {
    if (entry.type != VNSType::vornnet) continue;
    for (const lookup::Field& field : entry.fields) {
      const bool owner = field.key == "owner";
      if ((!owner && field.key != "backup_owner") || !field.isString || field.value.empty()) continue;
      auto it = std::find_if(owners.begin(), owners.end(), [&](const Owner& o) { return o.key == field.value; });
      if (it == owners.end()) it = owners.insert(owners.end(), Owner{field.value});
      (owner ? it->registrant : it->administrative) = true;
    }
  }
  std::stable_partition(owners.begin(), owners.end(), [](const Owner& o) { return o.registrant; });
  return owners;
}

// An owner names a key, not a person: the entity is its handle and roles,
// with no contact card (none is known). The owner holds the name:
// "registrant"; the backup owner may act for it: "administrative".
void append_entities(std::string& out, const lookup::LookupResult& result) {
  const std::vector<Owner> owners = owners_of(result);
  if (owners.empty()) return;
  out += ",\"entities\":[";
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"objectClassName\":\"entity\"";
    append_member(out, "handle", owners[i].key);
    out += ",\"roles\":[";
    if (owners[i].registrant) out += "\"registrant\"";
    if (owners[i].registrant && owners[i].administrative) out += ',';
    if (owners[i].administrative) out += "\"administrative\"";
    out += "]}";
  }
  out += ']';
}

void append_self_link(std::string& out, const lookup::LookupResult& result, const AnswerSite& site) {
  if (site.baseUrl.empty()) return;
  const std::string asked = site.baseUrl + "domain/" + percent_encoded(result.askedName);
  out += ",\"links\":[{";
  out += "\"value\":";
  append_json_string(out, asked);
  out += ",\"rel\":\"self\",\"href\":";
  append_json_string(out, site.baseUrl + "domain/" + percent_encoded(result.name));
  out += ",\"type\":\"application/rdap+json\"}]";
}

void append_record(std::string& out, const lookup::Entry& entry) {
  out += '{';
  bool first = true;
  auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  if (entry.typeField) {
    separate();
    out += "\"type\":";
    append_field_value(out, *entry.typeField);
    if (const std::string_view named = type_name(entry.type); !named.empty()) append_member(out, "typeName", named);
  }
  separate();
  out += "\"fields\":{";
  for (std::size_t i = 0; i < entry.fields.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, entry.fields[i].key);
    out += ':';
    append_field_value(out, entry.fields[i]);
  }
  out += '}';
  if (entry.address)
    append_member(out, "address", address_text(entry.address));
  else if (entry.type == VNSType::mirrow && !entry.encryptedValue.empty())
    append_member(out, "encryptedValue", entry.encryptedValue);
  out += '}';
}

std::string error_json(int status, std::string_view title, std::string_view description) {
  std::string out = "{";
  out += kConformance;
  out += ",\"errorCode\":" + std::to_string(status);
  append_member(out, "title", title);
  out += ",\"description\":[";
  append_json_string(out, description);
  out += "]}";
  return out;
}

}  // namespace

NameForms name_forms(std::string_view name) {
  NameForms forms;
  if (is_ascii(name)) {
    if (!is_ldh(name)) return forms;
    forms.ldhName = std::string(name);
    if (auto utf8 = encoding::to_utf8_form(name); utf8.Ok() && utf8.Value() != name) forms.unicodeName = utf8.Value();
    return forms;
  }
  if (!is_utf8(name)) return forms;
  forms.unicodeName = std::string(name);
  if (auto alabel = encoding::to_alabel_form(name); alabel.Ok() && is_ldh(alabel.Value()))
    forms.ldhName = alabel.Value();
  return forms;
}

std::string address_text(const ResolvedAddress& address) {
  if (!address) return {};
  return encoding::to_zbase32({reinterpret_cast<const char*>(address->data()), address->size()}) + ".vorn";
}

std::string domain_json(const lookup::LookupResult& result, const AnswerSite& site) {
  std::string out = "{";
  out += kConformance;
  out += ",\"objectClassName\":\"domain\"";
  append_member(out, "handle", result.name);
  const NameForms forms = name_forms(result.name);
  if (forms.ldhName) append_member(out, "ldhName", *forms.ldhName);
  if (forms.unicodeName) append_member(out, "unicodeName", *forms.unicodeName);
  // A name without records is known and resolves nowhere: as a domain with
  // no delegation is "inactive" (RFC 8056's mapping of EPP's status).
  out += result.entries.empty() ? ",\"status\":[\"inactive\"]" : ",\"status\":[\"active\"]";
  append_self_link(out, result, site);
  if (!site.whoisHost.empty()) append_member(out, "port43", site.whoisHost);
  append_entities(out, result);
  out += ",\"vorn_records\":[";
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    if (i != 0) out += ',';
    append_record(out, result.entries[i]);
  }
  out += "],\"notices\":[";
  append_notice(out, "About these records",
                "The records the vorn name system holds for this name, each field exactly as the name "
                "system's daemon gave it; \"address\" is a record's current address where it resolves.");
  if (result.shownForm != lookup::OtherForm::none) {
    out += ',';
    append_notice(
        out, "Other form",
        "No record is known for \"" + result.askedName + "\" as asked; these are the records of its other IDNA form.");
  }
  out += "]}";
  return out;
}

HttpAnswer answer_for(const lookup::LookupResult& result, const RdapLimits& limits, const AnswerSite& site) {
  using lookup::Outcome;
  switch (result.outcome) {
    case Outcome::records:
    case Outcome::empty: {
      HttpAnswer answer{200, kRdapJson, domain_json(result, site)};
      answer.maxAge = kAnswerMaxAgeSeconds;
      return answer;
    }
    case Outcome::no_results: {
      HttpAnswer answer = error_answer(404, "Not found", "The vorn name system knows no record of this name.");
      answer.maxAge = kAnswerMaxAgeSeconds;
      return answer;
    }
    case Outcome::cannot_find: {
      HttpAnswer answer =
          error_answer(503, "Service unavailable", "The name service cannot be asked now; try again later.");
      answer.retryAfter = limits.retryAfterAway;
      return answer;
    }
    case Outcome::busy: {
      HttpAnswer answer = error_answer(503, "Service unavailable", "The name service is busy; try again later.");
      answer.retryAfter = limits.retryAfterBusy;
      return answer;
    }
    case Outcome::exception:
      return error_answer(502, "Bad gateway", "The name service's reply could not be read: " + result.reason);
    case Outcome::refusal:
      return error_answer(429, "Too many requests", "Too many queries from this address; try again later.");
  }
  return error_answer(502, "Bad gateway", "unknown outcome");
}

HttpAnswer error_answer(int status, std::string_view title, std::string_view description) {
  return {status, kRdapJson, error_json(status, title, description)};
}

HttpAnswer help_answer() {
  std::string out = "{";
  out += kConformance;
  out += ",\"notices\":[";
  append_notice(out, "Help",
                "GET /domain/NAME answers the vorn records of NAME (percent-encoded UTF-8, a U-label or an "
                "A-label) as an RDAP domain object; the records are in \"vorn_records\". GET / is a lookup page "
                "for people; /?name=NAME opens it on a name. GET /bootstrap/dns.json is an RFC 9224 bootstrap "
                "file naming this server for \"vorn\".");
  out += ',';
  append_notice(out, "Names are exact",
                "A vorn name is its bytes: ABC.vorn and abc.vorn are different names. Many RDAP and WHOIS "
                "clients lower-case a name before asking, and then show the records of the lower-case name. "
                "One trailing dot is taken off a name asked here (abc.vorn. is abc.vorn).");
  out += ',';
  append_notice(out, "No dates",
                "The vorn name system's daemon gives no dates for a name or its records, so answers carry no "
                "events.");
  out += "]}";
  return {200, kRdapJson, std::move(out)};
}

HttpAnswer bootstrap_answer(const AnswerSite& site) {
  if (site.baseUrl.empty())
    return error_answer(400, "Bad request", "The request names no host to name this server by.");
  std::string out = R"({"version":"1.0","description":)";
  append_json_string(out, "RDAP service for the vorn name system");
  out += R"(,"services":[[["vorn"],[)";
  append_json_string(out, site.baseUrl);
  out += "]]]}";
  HttpAnswer answer{200, "application/json", std::move(out)};
  answer.maxAge = kAnswerMaxAgeSeconds;
  return answer;
}

}  // namespace rdap
