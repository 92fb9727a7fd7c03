/*
 * Builds the daemon's request bodies with nlohmann::json, whose objects keep their keys sorted,
 * and picks the body out of a reply.
 */
#include "daemon/rpc_messages.h"

#include <nlohmann/json.hpp>

#include "encoding/base64.h"

namespace rpc {

std::string owners_request_body(const crypto::Digest& name_hash) {
  // The single entry needs json::array to stay in a list; the type codes, being numbers, form an
  // array by themselves.
  const nlohmann::json body = {
      {"entries",
       nlohmann::json::array({{{"name_hash", encoding::to_base64(crypto::as_bytes(name_hash))},
                               {"types", {static_cast<int>(VNSType::vornnet),
                                          static_cast<int>(VNSType::mirrow)}}}})}};
  return body.dump();
}

std::string resolve_request_body(const std::string& name_hash_text, VNSType type) {
  const nlohmann::json body = {{"name_hash", name_hash_text}, {"type", static_cast<int>(type)}};
  return body.dump();
}

const std::string* reply_body(bool success, const std::vector<std::string>& parts) {
  if (!success || parts.size() < 2) return nullptr;
  return &parts[1];
}

}  // namespace rpc
