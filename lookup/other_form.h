#pragma once
// The second lookup of a name the daemon does not know: whois clients send a
// name with non-ASCII letters in its A-label form ("xn--" labels, as
// Debian's whois does), while the name system may hold either form. When the
// name as received is unknown and it is one form of such a name, the lookup
// asks once more for the other form and is about that one if the daemon
// knows it. Never more than one extra lookup: whatever the daemon says about
// the other form is the result.
//
// Pure: the decisions, no sockets, no text. Any thread.

#include <string>
#include <string_view>

#include "lookup/lookup_result.h"
#include "util/result.h"

namespace lookup {

struct OtherName {
  std::string name;                  // the name to look up instead, its exact bytes
  OtherForm form = OtherForm::none;  // which form it is (utf8 or alabel)
};

// The other form of a name, when it has one that converts exactly: a name
// with a non-ASCII byte gives its A-label form, an ASCII name with an "xn--"
// label its UTF-8 form. Any other name, and one that does not convert
// (invalid punycode, letters IDNA2008 refuses, over the length limits),
// gives none.
util::Result<OtherName> other_form(std::string_view received);

// The other form to ask for once the result for the name as received is
// known: only after no_results, and only when other_form gives one. A name
// the daemon knows, a failed request or an unreadable reply stands as it is.
util::Result<OtherName> other_form_to_ask(const LookupResult& first);

// Whether the result for the other form is the one the lookup gives: yes
// when the daemon answered about that name (records, none among them, or a
// reply it could not read), no when it does not know it either or could not
// be asked; then the result for the name as received stands.
bool shows_other_form(const LookupResult& second);

}  // namespace lookup
