#pragma once
// The WHOIS answer to one lookup: its result written out as the text the
// client reads. Pure; any thread.
//
// Answer lines end with LF. Each entry is headed "; entry N for NAME", its
// members follow as "key: value" lines in order ("type: vornnet" or
// "type: mirrow" for a type of ours), then "current-address: ADDRESS.vorn"
// when resolved, or "encrypted-value: VALUE" for a mirrow entry without
// one, and an empty line (none after the encrypted value). The status
// lines ("; cannot find info on ", "; no results for ", "; exception
// thrown while parsing response: ", "; the name service is busy, try again
// later") end the answer and carry no line end. An answer about the other
// form of the name starts with the line that says so.

#include <string>

#include "lookup/lookup_result.h"

namespace whois {

// The kind of the answer is the result's own outcome.
std::string answer_text(const lookup::LookupResult& result);

}  // namespace whois
