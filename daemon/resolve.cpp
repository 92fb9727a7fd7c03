#include "daemon/resolve.h"

#include <nlohmann/json.hpp>

#include "crypto/decrypt_value.h"
#include "daemon/reply_framing.h"

namespace rpc {

std::string resolve_request_body(const std::string& name_hash_text, VNSType type) {
  const nlohmann::json body = {{"name_hash", name_hash_text}, {"type", static_cast<int>(type)}};
  return body.dump();
}

ResolvedAddress read_resolve_reply(bool success, const std::vector<std::string>& parts,
                                   const std::string& name, VNSType type) {
  const std::string* body = reply_body(success, parts);
  if (!body) return std::nullopt;
  try {
    const auto reply = nlohmann::json::parse(*body);
    const auto nonce = reply.find("nonce");
    const auto value = reply.find("encrypted_value");
    if (nonce == reply.end() || value == reply.end()) return std::nullopt;
    return decrypt_value(value->get<std::string>(), nonce->get<std::string>(), name, type);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace rpc
