#include "daemon/owners.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "daemon/plain_owners.h"
#include "daemon/raw_entries.h"
#include "encoding/base64.h"

namespace vornd {
namespace {

// The number of entries walked, as the JSON library iterates them.
std::size_t entry_count(const nlohmann::json& entries) {
  if (entries.is_null()) return 0;
  if (entries.is_array() || entries.is_object()) return entries.size();
  return 1;
}

// A plain entry's members sorted out: plain_owners_entries keeps them in the
// library's order and leaves a number in "encrypted_value" to the full parse.
// The fields are the plain entry's own list, with the three members set
// apart taken out of it.
OwnersEntry entry_of(PlainEntry& plain) {
  OwnersEntry entry;
  std::size_t kept = 0;
  for (const PlainField& field : plain) {
    if (field.key == "type") {
      entry.type = field;
      entry.typeAt = kept;
    } else if (field.key == "encrypted_value") {
      entry.encryptedValue = field.value;
    } else if (field.key != "entry_index") {
      plain[kept++] = field;
    }
  }
  plain.resize(kept);
  entry.fields = std::move(plain);
  return entry;
}

std::string_view keep(OwnersText& text, std::string piece) { return text.kept.emplace_back(std::move(piece)); }

// One parsed entry's members, up to the first the library cannot give as
// text; false then, with its reason in `fault`. `raw`: the entry's members
// as the daemon wrote them, where they could be found.
bool read_entry(const nlohmann::json& value, const RawEntry* raw, OwnersText& text, OwnersEntry& entry,
                std::string& fault) {
  try {
    for (const auto& member : value.items()) {
      const std::string& key = member.key();
      const nlohmann::json& v = member.value();
      if (key == "entry_index") continue;
      if (key == "encrypted_value") {
        entry.encryptedValue = keep(text, v.get<std::string>());  // a type error if not a string
        continue;
      }
      OwnersMember read{keep(text, key), {}, v.is_string(), v.is_number()};
      if (raw != nullptr) read.text = raw_text_of(*raw, key);
      if (key == "type") {
        // Never shown unless a number: a value the library cannot write out
        // whole is written with replacement characters rather than refused.
        read.value = keep(text, v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        entry.type = read;
        entry.typeAt = entry.fields.size();
        continue;
      }
      // Strings as the daemon holds them, the rest as compact JSON (which
      // refuses a string inside it that is not UTF-8).
      read.value = v.is_string() ? keep(text, v.get_ref<const std::string&>()) : keep(text, v.dump());
      entry.fields.push_back(read);
    }
  } catch (const std::exception& error) {
    fault = error.what();
    return false;
  }
  return true;
}

// `text` holds the body; the members' own texts are views into it.
util::Result<OwnersReply> read_parsed(std::shared_ptr<OwnersText> text, const ReplyLimits& limits) {
  const std::string& body = text->body;
  auto parsed = parse_reply_body(body, limits);
  if (!parsed.Ok()) return util::Fail(parsed.ErrorKind(), parsed.Error());
  nlohmann::json& document = parsed.Value().value;
  OwnersReply read;
  read.heldBytes = parsed.Value().heldBytes;
  if (!document.contains("entries")) return read;
  read.known = true;
  const nlohmann::json& entries = document["entries"];
  const std::size_t count = entry_count(entries);
  if (count > limits.maxEntries) {
    return util::Fail(util::Kind::too_large,
                      std::to_string(count) + " entries, more than " + std::to_string(limits.maxEntries));
  }
  const auto raw = raw_entries(body);
  read.entries.reserve(count);
  for (const nlohmann::json& value : entries) {
    const std::size_t at = read.entries.size();
    OwnersEntry& entry = read.entries.emplace_back();
    const RawEntry* rawEntry = raw && at < raw->size() ? &(*raw)[at] : nullptr;
    if (!read_entry(value, rawEntry, *text, entry, read.fault)) {
      read.lastCut = true;
      break;
    }
  }
  read.text = std::move(text);
  return read;
}

}  // namespace

std::string owners_request_body(const crypto::Digest& name_hash) {
  // Written out rather than built as a JSON document: it is made on the
  // event-loop thread for every query, and base64 never needs escaping.
  std::string body;
  body.reserve(88);
  body += R"({"entries":[{"name_hash":")";
  body += encoding::to_base64(crypto::as_bytes(name_hash));
  body += R"(","types":[2,0]}]})";  // vornnet, then mirrow
  return body;
}

util::Result<OwnersReply> read_owners_reply(const ReplyParts& reply, const ReplyLimits& limits) {
  if (!reply.Ok()) return util::Fail(reply.ErrorKind(), reply.Error());
  const std::string* body = reply_body(reply);
  if (!body) return util::Fail(util::Kind::unavailable, "a reply without a body");
  const auto held = check_reply_body(*body, limits);
  // The same reason the full parse would give, without scanning again.
  if (!held.Ok()) return util::Fail(held.ErrorKind(), held.Error());
  // A reply of the daemon's plain shape, within every limit, is read from
  // its own copy of the text, which the views then point into; anything
  // else takes the full parse, which reads every plain reply the same.
  auto text = std::make_shared<OwnersText>();
  text->body = *body;
  if (auto plain = plain_owners_entries(text->body); plain && plain->size() <= limits.maxEntries) {
    OwnersReply read;
    read.known = true;
    read.heldBytes = held.Value();
    read.entries.reserve(plain->size());
    for (PlainEntry& entry : *plain) read.entries.push_back(entry_of(entry));
    read.text = std::move(text);
    return read;
  }
  return read_parsed(std::move(text), limits);
}

}  // namespace vornd
