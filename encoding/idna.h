#pragma once
// The two IDNA forms of a name with non-ASCII letters (IDNA2008 through
// libidn2): its A-label form, where each such label is "xn--" and punycode,
// and its UTF-8 form. Names are exact bytes here: nothing is case-folded,
// normalised or otherwise mapped (no TR46), so a name converts only when it
// already is the exact counterpart of its other form.
//
// Pure and thread-safe: libidn2 keeps no state between calls.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace encoding {

// The lengths IDNA allows: a label of its A-label form at most 63 bytes,
// the whole name at most 253 (one dot for the root aside). A name whose
// A-label form cannot be within them is refused before libidn2 sees its
// bytes: every label with a non-ASCII letter is "xn--" and at least one
// character a letter, so such a label is at least 4 bytes and its number of
// letters long. Refusals of this bound say "longer than IDNA allows".
inline constexpr std::size_t kMaxIdnaLabelBytes = 63;
inline constexpr std::size_t kMaxIdnaNameBytes = 253;

// The A-label form of a UTF-8 name: every label with non-ASCII letters as
// "xn--" and its punycode, the other labels as they are. Fails for bytes that
// are not UTF-8, text not in NFC, letters IDNA2008 does not allow (upper case
// among them), a NUL byte, and names or labels over the length limits.
util::Result<std::string> to_alabel_form(std::string_view name);

// The UTF-8 form of a name with "xn--" labels, the other labels as they are.
// Succeeds only when that form converts back to exactly `name`: an A-label
// that is not the one IDNA2008 would write for its letters (invalid
// punycode, upper case, letters not allowed, a label that decodes to
// nothing) fails.
util::Result<std::string> to_utf8_form(std::string_view name);

}  // namespace encoding
