#pragma once
// RDAP answers (RFC 9083) rendered from a lookup's result, and the help and
// error objects: pure functions, tested without sockets.
//
// A domain object carries rdapConformance ["rdap_level_0", "vorn"],
// objectClassName "domain", a handle (the name the result is about),
// ldhName and unicodeName where the name has them, notices, and the
// records in "vorn_records", a member of the "vorn" extension: each with
// "type" exactly as the daemon gave it, "typeName" for the types we know,
// "fields" (every other member, in the reply's order, a string as a JSON
// string and any other value as the daemon's own JSON text), and "address"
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

// The answer to a lookup, by its outcome: records 200 (a domain object,
// with no records for an empty list), no_results 404, cannot_find and busy
// 503 with Retry-After, exception 502.
HttpAnswer answer_for(const lookup::LookupResult& result, const RdapLimits& limits);

std::string domain_json(const lookup::LookupResult& result);

// An RFC 9083 error object as the whole answer.
HttpAnswer error_answer(int status, std::string_view title, std::string_view description);

HttpAnswer help_answer();

// The text of a record's current address: z-base-32 of its 32 bytes and ".vorn".
std::string address_text(const ResolvedAddress& address);

}  // namespace rdap
