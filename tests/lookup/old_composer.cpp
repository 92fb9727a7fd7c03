#include "lookup/old_composer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "encoding/zbase32.h"

namespace {

// A plain reply's number: at most nine digits, so it always fits.
std::optional<std::int32_t> plain_number(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The record type code of a JSON number, when it fits a signed 32-bit
// integer once its fraction is cut off; larger numbers would wrap (2^32 + 2
// would pass for vornnet) and are not record types of ours.
std::optional<std::int32_t> type_code(const nlohmann::json& value) {
  constexpr auto kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto kHighest = std::numeric_limits<std::int32_t>::max();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(kHighest)) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < kLowest || v > kHighest) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  const double v = std::trunc(value.get<double>());
  if (!std::isfinite(v) || v < kLowest || v > kHighest) return std::nullopt;
  return static_cast<std::int32_t>(v);
}


// The owners reply read as it was.
struct OldOwners {
  enum class Kind { request_failed, no_entries, entries } kind;
  nlohmann::json entries;
  std::size_t heldBytes = 0;
};

std::size_t old_entry_count(const nlohmann::json& entries) {
  if (entries.is_null()) return 0;
  if (entries.is_array() || entries.is_object()) return entries.size();
  return 1;
}

const std::string* old_reply_body(bool success, const std::vector<std::string>& parts) {
  if (!success || parts.size() < 2) return nullptr;
  return &parts[1];
}

util::Result<OldOwners> old_read_owners_reply(bool success, const std::vector<std::string>& parts,
                                              const rpc::ReplyLimits& limits) {
  const std::string* body = old_reply_body(success, parts);
  if (!body) return OldOwners{OldOwners::Kind::request_failed, nullptr};
  auto parsed = rpc::parse_reply_body(*body, limits);
  if (!parsed.Ok()) return util::Fail(parsed.Error());
  nlohmann::json& reply = parsed.Value().value;
  const std::size_t held = parsed.Value().heldBytes;
  if (!reply.contains("entries")) return OldOwners{OldOwners::Kind::no_entries, nullptr, held};
  OldOwners read{OldOwners::Kind::entries, std::move(reply["entries"]), held};
  const std::size_t count = old_entry_count(read.entries);
  if (count > limits.maxEntries) {
    return util::Fail(std::to_string(count) + " entries, more than " + std::to_string(limits.maxEntries));
  }
  return read;
}

}  // namespace

void OldComposer::Start(bool success, const std::vector<std::string>& parts) {
  if (StartPlain(success, parts)) return;
  auto reply = old_read_owners_reply(success, parts, limits);
  if (!reply.Ok()) {
    FailWith(reply.Error());
    return;
  }
  switch (reply.Value().kind) {
    case OldOwners::Kind::request_failed:
      outcome = OldOutcome::cannot_find;
      answer += "; cannot find info on " + name;
      return;
    case OldOwners::Kind::no_entries:
      outcome = OldOutcome::no_results;
      answer += "; no results for " + name;
      return;
    case OldOwners::Kind::entries:
      break;
  }
  entries = std::move(reply.Value().entries);
  replyHeld = reply.Value().heldBytes;
  try {
    next = entries.cbegin();
    ComposeNext();
  } catch (const std::exception& error) {
    Fail(error);
  }
}

// A reply in the daemon's plain shape, within every limit, is composed from
// its text; anything else, including a reply that a limit refuses, takes the
// full parse, which gives the same answer for every plain reply.
bool OldComposer::StartPlain(bool success, const std::vector<std::string>& parts) {
  const std::string* body = old_reply_body(success, parts);
  if (!body) return false;
  const auto held = rpc::check_reply_body(*body, limits);
  if (!held.Ok()) {
    // The same reason the full parse would give, without scanning again.
    FailWith(held.Error());
    return true;
  }
  // Read from the composer's own copy, which its views then point into.
  plainBody = *body;
  auto read = rpc::plain_owners_entries(plainBody);
  if (!read || read->size() > limits.maxEntries) {
    std::string().swap(plainBody);
    return false;
  }
  plain = true;
  plainEntries = std::move(*read);
  replyHeld = held.Value();
  // The answer restates the reply's fields, so about its length: room for
  // it at once rather than growing through every power of two.
  answer.reserve(answer.size() + plainBody.size());
  ComposeNext();
  return true;
}

void OldComposer::Resume(const ResolvedAddress& address) {
  waiting = false;
  if (address) {
    answer += "current-address: ";
    answer += encoding::to_zbase32({reinterpret_cast<const char*>(address->data()), address->size()});
    answer += ".vorn\n";
  } else if (type == VNSType::mirrow && !encryptedValue.empty()) {
    // The LF below ends this line; no empty line follows such an entry.
    answer += "encrypted-value: " + encryptedValue;
  }
  answer += '\n';
  try {
    if (plain)
      ++plainNext;
    else
      ++next;
    ComposeNext();
  } catch (const std::exception& error) {
    Fail(error);
  }
}

void OldComposer::Fail(const std::exception& error) { FailWith(error.what()); }

void OldComposer::FailWith(const std::string& reason) {
  waiting = false;
  Done();
  outcome = OldOutcome::exception;
  answer += "; exception thrown while parsing response: ";
  answer += reason;
}

void OldComposer::ComposeNext() {
  if (plain ? plainNext == plainEntries.size() : next == entries.cend()) {
    Done();
    return;
  }
  if (plain)
    ComposePlainEntry(plainEntries[plainNext]);
  else
    ComposeEntry(*next);
  waiting = true;
}

void OldComposer::Done() {
  // The answer is complete: the parsed reply is not needed any more.
  entries = nullptr;
  std::vector<rpc::PlainEntry>().swap(plainEntries);
  std::string().swap(plainBody);
  replyHeld = 0;
  std::string().swap(encryptedValue);
}

void OldComposer::ComposeEntry(const nlohmann::json& entry) {
  type = VNSType::none;
  encryptedValue.clear();
  AppendEntryHeading();
  // Objects walk their members in byte order of the keys, arrays their
  // elements keyed by index, scalars one member with an empty key.
  for (const auto& member : entry.items()) {
    const std::string& key = member.key();
    if (key == "type") {
      AppendType(member.value());
    } else if (key == "encrypted_value") {
      encryptedValue = member.value().get<std::string>();  // a type error if not a string
    } else if (key != "entry_index") {
      AppendField(key, member.value());
    }
  }
}

// As ComposeEntry does with the same members parsed: plain_owners_entries
// keeps them in the library's order, and leaves a number in
// "encrypted_value" to the full parse.
void OldComposer::ComposePlainEntry(const rpc::PlainEntry& entry) {
  type = VNSType::none;
  encryptedValue.clear();
  AppendEntryHeading();
  for (const rpc::PlainField& field : entry) {
    if (field.key == "type") {
      if (field.isNumber) AppendTypeLine(plain_number(field.value), field.value);
    } else if (field.key == "encrypted_value") {
      encryptedValue = field.value;
    } else if (field.key != "entry_index") {
      AppendLine(field.key, field.value);
    }
  }
}

void OldComposer::AppendEntryHeading() {
  answer += "; entry ";
  answer += std::to_string(counter++);
  answer += " for ";
  answer += name;
  answer += '\n';
}

void OldComposer::AppendType(const nlohmann::json& value) {
  if (value.is_number()) AppendTypeLine(type_code(value), value.dump());
}

// `shown`: the number as written out when it is no type of ours.
void OldComposer::AppendTypeLine(std::optional<std::int32_t> code, std::string_view shown) {
  if (code == static_cast<std::int32_t>(VNSType::mirrow)) {
    type = VNSType::mirrow;
    answer += "type: mirrow\n";
  } else if (code == static_cast<std::int32_t>(VNSType::vornnet)) {
    type = VNSType::vornnet;
    answer += "type: vornnet\n";
  } else {
    AppendLine("type", shown);
  }
}

void OldComposer::AppendField(const std::string& key, const nlohmann::json& value) {
  // Strings go out raw, as the daemon holds them; everything else as compact JSON.
  if (value.is_string())
    AppendLine(key, value.get_ref<const std::string&>());
  else
    AppendLine(key, value.dump());
}

void OldComposer::AppendLine(std::string_view key, std::string_view text) {
  answer += key;
  answer += ": ";
  answer += text;
  answer += '\n';
}
