#include "whois/answer_text.h"

#include <string_view>

#include "encoding/zbase32.h"

namespace whois {
namespace {

void append_line(std::string& text, std::string_view key, std::string_view value) {
  text += key;
  text += ": ";
  text += value;
  text += '\n';
}

// Only a number is shown as a type, by name when it is one of ours.
void append_type(std::string& text, const lookup::Entry& entry) {
  if (!entry.typeField || !entry.typeField->isNumber) return;
  if (entry.type == VNSType::mirrow)
    text += "type: mirrow\n";
  else if (entry.type == VNSType::vornnet)
    text += "type: vornnet\n";
  else
    append_line(text, "type", entry.typeField->value);
}

void append_heading(std::string& text, std::size_t index, const std::string& name) {
  text += "; entry ";
  text += std::to_string(index);
  text += " for ";
  text += name;
  text += '\n';
}

// The entry's members, in order; without the lines that close it when it was cut short.
void append_entry(std::string& text, const lookup::Entry& entry, bool whole) {
  for (std::size_t i = 0; i < entry.fields.size(); ++i) {
    if (i == entry.typeAt) append_type(text, entry);
    append_line(text, entry.fields[i].key, entry.fields[i].value);
  }
  if (entry.typeAt >= entry.fields.size()) append_type(text, entry);
  if (!whole) return;
  if (entry.address) {
    text += "current-address: ";
    text += encoding::to_zbase32({reinterpret_cast<const char*>(entry.address->data()), entry.address->size()});
    text += ".vorn\n";
  } else if (entry.type == VNSType::mirrow && !entry.encryptedValue.empty()) {
    // The LF below ends this line; no empty line follows such an entry.
    text += "encrypted-value: ";
    text += entry.encryptedValue;
  }
  text += '\n';
}

// About the length of the answer, so that it is made in one allocation.
std::size_t size_of(const lookup::LookupResult& result) {
  std::size_t size = 2 * result.askedName.size() + result.reason.size() + 96;
  for (const lookup::Entry& entry : result.entries) {
    size += result.name.size() + 128 + entry.encryptedValue.size();
    for (const lookup::Field& field : entry.fields) size += field.key.size() + field.value.size() + 3;
  }
  return size;
}

}  // namespace

std::string answer_text(const lookup::LookupResult& result) {
  std::string text;
  text.reserve(size_of(result));
  if (result.shownForm != lookup::OtherForm::none) {
    text += "; no results for ";
    text += result.askedName;
    text += "; showing ";
    text += result.name;
    text += result.shownForm == lookup::OtherForm::alabel ? ", its A-label form\n" : ", its UTF-8 form\n";
  }
  switch (result.outcome) {
    case lookup::Outcome::cannot_find:
      return text + "; cannot find info on " + result.name;
    case lookup::Outcome::no_results:
      return text + "; no results for " + result.name;
    case lookup::Outcome::busy:
      return text + "; the name service is busy, try again later";
    case lookup::Outcome::records:
    case lookup::Outcome::empty:
    case lookup::Outcome::exception:
    case lookup::Outcome::refusal:  // never a lookup's: its line is the front end's
      break;
  }
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    append_heading(text, i, result.name);
    const bool cut = result.lastEntryPartial && i + 1 == result.entries.size();
    append_entry(text, result.entries[i], !cut);
  }
  if (result.outcome == lookup::Outcome::exception) {
    text += "; exception thrown while parsing response: ";
    text += result.reason;
  }
  return text;
}

}  // namespace whois
