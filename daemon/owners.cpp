#include "daemon/owners.h"

#include "daemon/reply_framing.h"
#include "encoding/base64.h"

namespace rpc {
namespace {

// The number of entries the answer walks, as the JSON library iterates them.
std::size_t entry_count(const nlohmann::json& entries) {
  if (entries.is_null()) return 0;
  if (entries.is_array() || entries.is_object()) return entries.size();
  return 1;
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

util::Result<OwnersReply> read_owners_reply(bool success, const std::vector<std::string>& parts,
                                            const ReplyLimits& limits) {
  const std::string* body = reply_body(success, parts);
  if (!body) return OwnersReply{OwnersReply::Kind::request_failed, nullptr};
  auto parsed = parse_reply_body(*body, limits);
  if (!parsed.Ok()) return util::Fail(parsed.Error());
  nlohmann::json& reply = parsed.Value().value;
  const std::size_t held = parsed.Value().heldBytes;
  if (!reply.contains("entries")) return OwnersReply{OwnersReply::Kind::no_entries, nullptr, held};
  OwnersReply read{OwnersReply::Kind::entries, std::move(reply["entries"]), held};
  const std::size_t count = entry_count(read.entries);
  if (count > limits.maxEntries) {
    return util::Fail(std::to_string(count) + " entries, more than " + std::to_string(limits.maxEntries));
  }
  return read;
}

}  // namespace rpc
