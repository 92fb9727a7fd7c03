#include "stub/rpc_answer.h"

#include <cstdint>
#include <optional>

#include "daemon/owners.h"
#include "daemon/resolve.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "util/result.h"

namespace stub {

namespace {

using nlohmann::json;

constexpr std::size_t kHashBytes = 32;

struct Lookup {
  std::string hash;  // 32 raw bytes
  std::vector<std::int64_t> types;
};

// "bef5...9993": enough of a hash to follow it through a log.
std::string short_hash(std::string_view hash) {
  const std::string hex = encoding::to_hex(hash);
  // Needs at least two bytes of hash, or the subtraction would wrap; the callers pass 32, checked
  // when the request was read.
  return hex.substr(0, 4) + "..." + hex.substr(hex.size() - 4);
}

// Endpoint names come from the network: keep the log line one plain line.
std::string printable(std::string_view text) {
  constexpr std::size_t kShown = 64;
  std::string out;
  // A byte of 0x80 or more becomes '?' whether char is signed (it is below 0x20) or not (it is
  // above 0x7e).
  for (char c : text.substr(0, kShown)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  if (text.size() > kShown) out += "...";
  return out;
}

Answer reply(json body, std::string log) {
  return {true, {"200", body.dump(-1, ' ', false, json::error_handler_t::replace)}, std::move(log)};
}

Answer refuse(std::string_view endpoint, const std::string& reason) {
  return {false, {reason}, printable(endpoint) + ": refused: " + reason};
}

std::optional<std::string> hash_from_base64(const json& text) {
  if (!text.is_string()) return std::nullopt;
  auto bytes = encoding::from_base64(text.get<std::string>());
  if (!bytes || bytes->size() != kHashBytes) return std::nullopt;
  return bytes;
}

// A request's reading gives its contents, or why it cannot be read.
util::Result<Lookup> read_lookup(const json& item) {
  if (!item.is_object()) return util::Fail("each lookup must be an object");
  // contains() has to come first: [] on a const object must not be given a missing key.
  const auto hash = item.contains("name_hash") ? hash_from_base64(item["name_hash"]) : std::nullopt;
  if (!hash) return util::Fail("\"name_hash\" must be the base64 of 32 bytes");
  const auto types = item.find("types");
  if (types == item.end() || !types->is_array()) return util::Fail("\"types\" must be a list");
  Lookup lookup{*hash, {}};
  for (const auto& type : *types) {
    if (!type.is_number_integer()) return util::Fail("\"types\" must hold integers");
    lookup.types.push_back(type.get<std::int64_t>());
  }
  return lookup;
}

util::Result<std::vector<Lookup>> read_owners_body(std::string_view text) {
  // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) return util::Fail("body is not JSON");
  if (!body.is_object()) return util::Fail("body must be an object");
  const auto entries = body.find("entries");
  if (entries == body.end() || !entries->is_array()) return util::Fail("\"entries\" must be a list");
  std::vector<Lookup> lookups;
  for (const auto& item : *entries) {
    auto lookup = read_lookup(item);
    // One bad lookup refuses the whole request, even when those before it were good.
    if (!lookup.Ok()) return util::Fail(lookup.Error());
    lookups.push_back(std::move(lookup).Value());
  }
  return lookups;
}

// Starts from a copy of the record's fields and sets the three members afterwards, so they would
// replace fields of the same name.
json owners_entry(const SealedRecord& record, std::size_t index) {
  json entry = record.fields;
  entry["type"] = record.type;
  entry["encrypted_value"] = record.encryptedHex;
  entry["entry_index"] = index;
  return entry;
}

Answer answer_owners(const SealedStore& store, std::string_view text) {
  const auto lookups = read_owners_body(text);
  if (!lookups.Ok()) return refuse(vornd::kOwnersMethod, "bad request: " + lookups.Error());
  json entries = json::array();
  bool known = false;
  for (const auto& lookup : lookups.Value()) {
    if (store.Records(lookup.hash) == nullptr) continue;
    known = true;
    for (auto type : lookup.types) {
      const SealedRecord* record = store.Find(lookup.hash, type);
      if (record != nullptr) entries.push_back(owners_entry(*record, entries.size()));
    }
  }
  std::string log = std::string(vornd::kOwnersMethod);
  if (!lookups.Value().empty()) {
    log += ' ';
    log += short_hash(lookups.Value().front().hash);
  }
  if (lookups.Value().size() > 1) log += " (+" + std::to_string(lookups.Value().size() - 1) + " more)";
  if (!known) return reply(json::object(), log + ": unknown name");
  const std::size_t count = entries.size();
  json body = json::object();
  body["entries"] = std::move(entries);
  return reply(std::move(body), log + ": " + std::to_string(count) + " entries");
}

struct ResolveQuery {
  std::string hash;  // 32 raw bytes
  std::int64_t type;
};

util::Result<ResolveQuery> read_resolve_body(std::string_view text) {
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) return util::Fail("body is not JSON");
  if (!body.is_object()) return util::Fail("body must be an object");
  const auto hash = body.find("name_hash");
  std::optional<std::string> bytes;
  // This request writes the hash in hex where the other uses base64. `bytes` stays empty for a
  // missing member or a non-string, so the next test covers these along with a wrong length.
  if (hash != body.end() && hash->is_string()) bytes = encoding::from_hex(hash->get<std::string>());
  if (!bytes || bytes->size() != kHashBytes) return util::Fail("\"name_hash\" must be 64 hex digits");
  const auto type = body.find("type");
  if (type == body.end() || !type->is_number_integer()) return util::Fail("\"type\" must be an integer");
  return ResolveQuery{std::move(*bytes), type->get<std::int64_t>()};
}

Answer answer_resolve(const SealedStore& store, std::string_view text) {
  const auto query = read_resolve_body(text);
  if (!query.Ok()) return refuse(vornd::kResolveMethod, "bad request: " + query.Error());
  const ResolveQuery& asked = query.Value();
  const std::string log =
      std::string(vornd::kResolveMethod) + " " + short_hash(asked.hash) + " type " + std::to_string(asked.type);
  const SealedRecord* record = store.Find(asked.hash, asked.type);
  if (record == nullptr) return reply(json::object(), log + ": not found");
  json body = json::object();
  body["encrypted_value"] = record->encryptedHex;
  body["nonce"] = record->nonceHex;
  return reply(std::move(body), log + ": found");
}

}  // namespace

Answer answer_request(const SealedStore& store, std::string_view endpoint, const std::vector<std::string>& data) {
  const bool owners = endpoint == vornd::kOwnersMethod;
  if (!owners && endpoint != vornd::kResolveMethod) return refuse(endpoint, "unknown endpoint");
  if (data.empty()) return refuse(endpoint, "bad request: no body");
  return owners ? answer_owners(store, data.front()) : answer_resolve(store, data.front());
}

}  // namespace stub
