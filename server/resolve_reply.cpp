/*
 * Picks the reply's body, parses it as JSON and passes its two strings to decryption, turning
 * failures along the way into an empty address.
 */
#include "server/resolve_reply.h"

#include <nlohmann/json.hpp>

#include "daemon/rpc_messages.h"

ResolvedAddress read_resolve_reply(bool success, const std::vector<std::string>& parts,
                                   const std::string& name, VNSType type) {
  const std::string* body = rpc::reply_body(success, parts);
  if (!body) return std::nullopt;
  try {
    const auto reply = nlohmann::json::parse(*body);
    const auto nonce = reply.find("nonce");
    const auto value = reply.find("encrypted_value");
    // JSON that is not an object also ends here, since find then returns end().
    if (nonce == reply.end() || value == reply.end()) return std::nullopt;
    // get throws on a non-string member; the catch below covers it.
    return decrypt_value(value->get<std::string>(), nonce->get<std::string>(), name, type);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
