#include "rdap/rdap_answer.h"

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

void append_field_value(std::string& out, const lookup::Field& field) {
  if (field.isString)
    append_json_string(out, field.value);
  else
    out += field.value;  // compact JSON text, as the daemon gave it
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

std::string domain_json(const lookup::LookupResult& result) {
  std::string out = "{";
  out += kConformance;
  out += ",\"objectClassName\":\"domain\"";
  append_member(out, "handle", result.name);
  const NameForms forms = name_forms(result.name);
  if (forms.ldhName) append_member(out, "ldhName", *forms.ldhName);
  if (forms.unicodeName) append_member(out, "unicodeName", *forms.unicodeName);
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

HttpAnswer answer_for(const lookup::LookupResult& result, const RdapLimits& limits) {
  using lookup::Outcome;
  switch (result.outcome) {
    case Outcome::records:
    case Outcome::empty:
      return {200, kRdapJson, domain_json(result)};
    case Outcome::no_results:
      return error_answer(404, "Not found", "The vorn name system knows no record of this name.");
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
                "for people; /?name=NAME opens it on a name.");
  out += "]}";
  return {200, kRdapJson, std::move(out)};
}

}  // namespace rdap
