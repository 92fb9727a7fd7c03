#pragma once
// The second lookup of a name the daemon does not know: whois clients send a
// name with non-ASCII letters in its A-label form ("xn--" labels, as
// Debian's whois does), while the name system may hold either form. When the
// name as received is unknown and it is one form of such a name, the server
// asks once more for the other form and answers about that one, headed by a
// line that says so. Never more than one extra lookup: whatever the daemon
// says about the other form is the answer.
//
// Pure: the decision and the texts, no sockets. Any thread.

#include <string>
#include <string_view>

#include "server/answer_composer.h"
#include "util/result.h"

struct OtherForm {
  std::string name;       // the name to look up instead, its exact bytes
  std::string firstLine;  // heads the answer composed for `name`; ends with LF
};

// The other form of a name, when it has one that converts exactly: a name
// with a non-ASCII byte gives its A-label form, an ASCII name with an "xn--"
// label its UTF-8 form. Any other name, and one that does not convert
// (invalid punycode, letters IDNA2008 refuses, over the length limits),
// gives none.
util::Result<OtherForm> other_form(std::string_view received);

// The other form to ask for once the composition for the name as received
// has ended: only after "; no results for ", and only when other_form gives
// one. A name the daemon knows, a failed request or an unreadable reply is
// answered as it is.
util::Result<OtherForm> other_form_to_ask(const AnswerComposer& first);

// Whether the composition for the other form (started, not yet resumed) is
// what the client gets, after OtherForm::firstLine: yes when the daemon
// answered about that name, no when it does not know it either or the
// request failed; then the answer for the name as received stands.
bool shows_other_form(const AnswerComposer& second);
