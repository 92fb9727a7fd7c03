#include "lookup/other_form.h"

#include <algorithm>

#include "encoding/idna.h"

namespace lookup {
namespace {

bool has_non_ascii(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A label that starts with the A-label prefix. Only the lower-case prefix:
// the conversion writes no other, and names are exact bytes.
bool has_alabel(std::string_view name) {
  constexpr std::string_view kPrefix = "xn--";
  for (std::size_t start = 0; start <= name.size();) {
    if (name.substr(start, kPrefix.size()) == kPrefix) return true;
    const std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

util::Result<OtherName> other_form(std::string_view received) {
  // A name with non-ASCII bytes is asked in its A-label form, even one that
  // also holds "xn--" labels: a single extra lookup, never a chain.
  if (has_non_ascii(received)) {
    auto alabel = encoding::to_alabel_form(received);
    if (!alabel.Ok()) return util::Fail(util::Kind::invalid, alabel.Error());
    return OtherName{std::move(alabel).Value(), OtherForm::alabel};
  }
  if (!has_alabel(received)) return util::Fail(util::Kind::not_found, "no other form");
  auto utf8 = encoding::to_utf8_form(received);
  if (!utf8.Ok()) return util::Fail(util::Kind::invalid, utf8.Error());
  if (utf8.Value() == received) return util::Fail(util::Kind::not_found, "no other form");
  return OtherName{std::move(utf8).Value(), OtherForm::utf8};
}

util::Result<OtherName> other_form_to_ask(const LookupResult& first) {
  if (first.outcome != Outcome::no_results) return util::Fail(util::Kind::invalid, "the name is known");
  return other_form(first.askedName);
}

bool shows_other_form(const LookupResult& second) {
  switch (second.outcome) {
    case Outcome::records:
    case Outcome::empty:
    case Outcome::exception:  // the daemon answered; what it said is shown
      return true;
    case Outcome::no_results:
    case Outcome::cannot_find:
    case Outcome::busy:
    case Outcome::refusal:
      return false;
  }
  return false;
}

}  // namespace lookup
