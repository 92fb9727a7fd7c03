#pragma once
// The owners request, "rpc.vns_names_to_owners": which records exist for a
// name hash. Its reply is read by the answer composer.

#include <string>

#include "crypto/name_key.h"

namespace rpc {

inline constexpr const char* owners_endpoint = "rpc.vns_names_to_owners";

// {"entries":[{"name_hash":BASE64,"types":[2,0]}]}: 88 bytes.
std::string owners_request_body(const crypto::Digest& name_hash);

}  // namespace rpc
