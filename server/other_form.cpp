#include "server/other_form.h"

#include <algorithm>

#include "encoding/idna.h"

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

OtherForm showing(std::string_view received, std::string other, std::string_view which) {
  std::string line = "; no results for ";
  line.append(received).append("; showing ").append(other).append(", its ").append(which).append(" form\n");
  return OtherForm{std::move(other), std::move(line)};
}

}  // namespace

util::Result<OtherForm> other_form(std::string_view received) {
  // A name with non-ASCII bytes is asked in its A-label form, even one that
  // also holds "xn--" labels: a single extra lookup, never a chain.
  if (has_non_ascii(received)) {
    auto alabel = encoding::to_alabel_form(received);
    if (!alabel.Ok()) return util::Fail(alabel.Error());
    return showing(received, std::move(alabel).Value(), "A-label");
  }
  if (!has_alabel(received)) return util::Fail("no other form");
  auto utf8 = encoding::to_utf8_form(received);
  if (!utf8.Ok()) return util::Fail(utf8.Error());
  if (utf8.Value() == received) return util::Fail("no other form");
  return showing(received, std::move(utf8).Value(), "UTF-8");
}

util::Result<OtherForm> other_form_to_ask(const AnswerComposer& first) {
  if (first.Waiting() || first.Outcome() != AnswerOutcome::no_results) return util::Fail("the name is known");
  return other_form(first.Name());
}

bool shows_other_form(const AnswerComposer& second) {
  if (second.Waiting()) return true;  // it has entries
  switch (second.Outcome()) {
    case AnswerOutcome::records:
    case AnswerOutcome::exception:  // the daemon answered; what it said is shown
      return true;
    case AnswerOutcome::no_results:
    case AnswerOutcome::cannot_find:
      return false;
  }
  return false;
}
