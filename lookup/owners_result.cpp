#include "lookup/owners_result.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace lookup {
namespace {

// A number as compact JSON text: the library writes every number it parsed
// with a fraction or an exponent back with one of them, and an integer
// without.
std::optional<std::int32_t> type_code(std::string_view text) {
  constexpr auto kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto kHighest = std::numeric_limits<std::int32_t>::max();
  const char* const end = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t v = 0;
    const auto [at, error] = std::from_chars(text.data(), end, v);
    if (error != std::errc() || at != end || v < kLowest || v > kHighest) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  double parsed = 0;
  const auto [at, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || at != end) return std::nullopt;
  const double v = std::trunc(parsed);
  if (!std::isfinite(v) || v < kLowest || v > kHighest) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

Entry entry_of(vornd::OwnersEntry& read) {
  Entry entry;
  entry.fields = std::move(read.fields);
  entry.typeField = read.type;
  entry.typeAt = read.typeAt;
  if (read.type) entry.type = record_type_of(*read.type);
  entry.encryptedValue = read.encryptedValue;
  return entry;
}

}  // namespace

VNSType record_type_of(const Field& type) {
  if (!type.isNumber) return VNSType::none;
  const auto code = type_code(type.value);
  if (code == static_cast<std::int32_t>(VNSType::mirrow)) return VNSType::mirrow;
  if (code == static_cast<std::int32_t>(VNSType::vornnet)) return VNSType::vornnet;
  return VNSType::none;
}

OwnersResult result_of_owners(std::string name, const vornd::ReplyParts& reply, const vornd::ReplyLimits& limits) {
  OwnersResult made;
  LookupResult& result = made.result;
  result.askedName = name;
  result.name = std::move(name);
  auto read = vornd::read_owners_reply(reply, limits);
  if (!read.Ok()) {
    switch (read.ErrorKind()) {
      case util::Kind::unavailable:
        result.outcome = Outcome::cannot_find;
        break;
      case util::Kind::busy:
        result.outcome = Outcome::busy;
        break;
      default:  // the reply came, and cannot be read
        result.outcome = Outcome::exception;
        result.reason = read.Error();
        break;
    }
    return made;
  }
  vornd::OwnersReply& owners = read.Value();
  if (!owners.known) {
    result.outcome = Outcome::no_results;
    return made;
  }
  result.entries.reserve(owners.entries.size());
  for (vornd::OwnersEntry& entry : owners.entries) result.entries.push_back(entry_of(entry));
  if (!owners.fault.empty()) {
    result.outcome = Outcome::exception;
    result.reason = std::move(owners.fault);
    result.lastEntryPartial = owners.lastCut;
  } else {
    result.outcome = result.entries.empty() ? Outcome::empty : Outcome::records;
  }
  // The parsed reply as reckoned before it was read, the text kept, and an
  // answer about as long as that text, which a front end writes from it.
  std::size_t kept = 0;
  if (owners.text) {
    kept = owners.text->body.capacity();
    for (const std::string& piece : owners.text->kept) kept += piece.size();
  }
  made.heldBytes = owners.heldBytes + 2 * kept;
  result.storage = std::move(owners.text);
  return made;
}

bool needs_address(const LookupResult& result, std::size_t index) {
  if (result.lastEntryPartial && index + 1 == result.entries.size()) return false;
  return result.entries[index].type != VNSType::none;
}

}  // namespace lookup
