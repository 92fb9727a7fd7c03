#include "encoding/idna.h"

#include <cstdlib>
#include <memory>

#include <idn2.h>

namespace encoding {
namespace {

// IDNA2008 only: TR46 would map letters (case folding among them), and the
// name system treats names as exact bytes.
constexpr int kIdnaFlags = IDN2_NO_TR46;

using Converter = int (*)(const char*, char**, int);

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The least the A-label form of `label` can be long: its bytes when it is
// ASCII, else "xn--" and one character for each letter.
std::size_t least_alabel_length(std::string_view label) {
  std::size_t letters = 0;
  bool ascii = true;
  for (char c : label) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (!is_continuation(c)) ++letters;
  }
  return ascii ? label.size() : 4 + letters;
}

// Whether `name`'s A-label form may be within the lengths IDNA allows.
bool within_idna_lengths(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // the root's dot
  std::size_t total = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    const std::size_t label = least_alabel_length(name.substr(start, dot - start));
    if (label > kMaxIdnaLabelBytes) return false;
    total += label;
    if (dot == std::string_view::npos) break;
    total += 1;
    start = dot + 1;
  }
  return total <= kMaxIdnaNameBytes;
}

// One libidn2 call on a NUL-terminated copy of the name. The C interface
// reads up to the first NUL, so a name holding one would convert only its
// start: refused here.
util::Result<std::string> convert(Converter converter, std::string_view name) {
  // Counted before anything is copied: the bound keeps long names from
  // costing libidn2's time on the messaging thread.
  if (!within_idna_lengths(name)) return util::Fail("name longer than IDNA allows");
  if (name.find('\0') != std::string_view::npos) return util::Fail("name holds a NUL byte");
  const std::string input(name);
  char* raw = nullptr;
  const int rc = converter(input.c_str(), &raw, kIdnaFlags);
  const std::unique_ptr<char, decltype(&idn2_free)> output(raw, &idn2_free);
  if (rc != IDN2_OK) return util::Fail(idn2_strerror(rc));
  return std::string(output.get());
}

}  // namespace

util::Result<std::string> to_alabel_form(std::string_view name) { return convert(&idn2_to_ascii_8z, name); }

util::Result<std::string> to_utf8_form(std::string_view name) {
  auto utf8 = convert(&idn2_to_unicode_8z8z, name);
  if (!utf8.Ok()) return utf8;
  // libidn2 decodes the punycode without checking the letters it yields
  // ("xn--abc" gives an empty label, "xn--HLLO-BPA" upper case): the A-label
  // conversion checks them, and must give back exactly what was received.
  auto back = to_alabel_form(utf8.Value());
  if (!back.Ok() || back.Value() != name) return util::Fail("not the A-label form of its letters");
  return utf8;
}

}  // namespace encoding
