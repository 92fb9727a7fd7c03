#pragma once
// The two requests sent to the name-system daemon and the framing of its
// replies. Bodies are compact JSON with members in ascending key order.

#include <string>
#include <vector>

#include "crypto/name_key.h"
#include "daemon/vns_type.h"

namespace rpc {

inline constexpr const char* owners_endpoint = "rpc.vns_names_to_owners";
inline constexpr const char* resolve_endpoint = "rpc.vns_resolve";

// {"entries":[{"name_hash":BASE64,"types":[2,0]}]}: 88 bytes.
std::string owners_request_body(const crypto::Digest& name_hash);

// {"name_hash":TEXT,"type":CODE}; `name_hash_text` is passed on unchanged
// (the caller gives the 64 lowercase hex digits of the hash).
std::string resolve_request_body(const std::string& name_hash_text, VNSType type);

// The JSON body of a reply, or null when the reply may not be read: the
// request failed, or fewer than two parts came back. Points into `parts`.
const std::string* reply_body(bool success, const std::vector<std::string>& parts);

}  // namespace rpc
