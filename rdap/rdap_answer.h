#pragma once
// RDAP answers (RFC 9083) rendered from a lookup's result, and the help and
// error objects: pure functions, tested without sockets.
//
// A domain object carries rdapConformance ["rdap_level_0", "vorn"],
// objectClassName "domain", a handle (the name the result is about),
// ldhName and unicodeName where the name has them, status ("active" with
// records, "inactive" without), a self link where the request named this
// server's host, port43 where the operator named the WHOIS host, entities
// for the keys that vornnet records name as owner (role "registrant") and
// backup owner ("administrative"), notices, and no events (the daemon
// gives no dates). The records are in "vorn_records", a member of the "vorn"
// extension: each with
// "type" exactly as the daemon gave it, "typeName" for the types we know,
// "fields" (every other member, in the reply's order, each value as the
// daemon's own JSON text where that is valid JSON), and "address"
// (z-base-32 and ".vorn", as the WHOIS answer shows it) where it resolved,
// or "encryptedValue" for a mirrow record that did not.

#include <optional>
#include <string>
#include <string_view>

#include "lookup/lookup_result.h"
#include "rdap/http_answer.h"
#include "limits/limits.h"

namespace rdap {

// The forms RFC 9083 names: ldhName (letters, digits, hyphens, with
// A-labels) and unicodeName (with U-labels), where the name has them.
struct NameForms {
  std::optional<std::string> ldhName;
  std::optional<std::string> unicodeName;
};
NameForms name_forms(std::string_view name);

// What an answer says beyond the lookup: where this server is, and the
// operator's name for its WHOIS service.
struct AnswerSite {
  std::string baseUrl;    // absolute, ending in '/' (rdap/base_url.h); empty: no links
  std::string whoisHost;  // port43; empty: none
};

// How long a client or cache may keep an answer about a name: records
// change as the chain grows, and a minute keeps a page of repeated lookups
// off the daemon without showing an owner or address much past its change.
inline constexpr unsigned kAnswerMaxAgeSeconds = 60;

// The answer to a lookup, by its outcome: records 200 (a domain object,
// with no records for an empty list), no_results 404, cannot_find and busy
// 503 with Retry-After, exception 502. 200 and 404 may be kept
// kAnswerMaxAgeSeconds; the others not at all.
HttpAnswer answer_for(const lookup::LookupResult& result, const RdapLimits& limits, const AnswerSite& site = {});

std::string domain_json(const lookup::LookupResult& result, const AnswerSite& site = {});

// The RFC 9224 bootstrap file that names this server for "vorn": 400
// without a base URL to name.
HttpAnswer bootstrap_answer(const AnswerSite& site);

// An RFC 9083 error object as the whole answer.
HttpAnswer error_answer(int status, std::string_view title, std::string_view description);

HttpAnswer help_answer();

// The text of a record's current address: z-base-32 of its 32 bytes and ".vorn".
std::string address_text(const ResolvedAddress& address);

}  // namespace rdap
