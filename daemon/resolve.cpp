#include "daemon/resolve.h"

#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "crypto/decrypt_value.h"
#include "daemon/plain_object.h"
#include "daemon/reply_framing.h"

namespace vornd {

std::string resolve_request_body(const std::string& name_hash_text, VNSType type) {
  // Written out rather than built as a JSON document: it is made on the
  // event-loop thread for every resolve, and the hash is hex digits, which
  // never need escaping. Members stay in ascending key order.
  char code[12];  // "-2147483648" fits
  const auto written = std::to_chars(code, code + sizeof code, static_cast<std::int32_t>(type));
  std::string body;
  body.reserve(name_hash_text.size() + 36);
  body += R"({"name_hash":")";
  body += name_hash_text;
  body += R"(","type":)";
  body.append(code, written.ptr);
  body += '}';
  return body;
}

namespace {

ResolvedAddress open_reply(const nlohmann::json& reply, std::string_view name, VNSType type) {
  try {
    const auto nonce = reply.find("nonce");
    const auto value = reply.find("encrypted_value");
    if (nonce == reply.end() || value == reply.end()) return std::nullopt;
    return decrypt_value(value->get<std::string>(), nonce->get<std::string>(), name, type);
  } catch (const std::exception&) {  // a member that is not a string
    return std::nullopt;
  }
}

// The daemon's own replies are plain: read without a JSON document. The
// last of a repeated member counts, as in the full parse.
ResolvedAddress open_plain_reply(const std::vector<PlainMember>& members, std::string_view name, VNSType type) {
  std::optional<std::string_view> nonce, value;
  for (const PlainMember& member : members) {
    if (member.key == "nonce") nonce = member.value;
    if (member.key == "encrypted_value") value = member.value;
  }
  if (!nonce || !value) return std::nullopt;
  return decrypt_value(*value, *nonce, name, type);
}

}  // namespace

ResolvedAddress read_resolve_reply(const ReplyParts& reply, std::string_view name, VNSType type,
                                   const ReplyLimits& limits) {
  const std::string* body = reply_body(reply);
  if (!body) return std::nullopt;
  if (!check_reply_body(*body, limits).Ok()) return std::nullopt;
  if (const auto members = plain_string_members(*body)) return open_plain_reply(*members, name, type);
  const auto parsed = parse_reply_body(*body, limits);
  if (!parsed.Ok()) return std::nullopt;
  return open_reply(parsed.Value().value, name, type);
}

}  // namespace vornd
