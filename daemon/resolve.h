#pragma once
// The resolve request, "rpc.vns_resolve": the current sealed value of one
// record, and the reader of its reply. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/reply_framing.h"
#include "daemon/reply_json.h"
#include "vns/resolved_address.h"
#include "vns/vns_type.h"

namespace vornd {

inline constexpr const char* kResolveMethod = "rpc.vns_resolve";

// {"name_hash":TEXT,"type":CODE}; `name_hash_text` is passed on unchanged
// (the caller gives the 64 lowercase hex digits of the hash).
std::string resolve_request_body(const std::string& name_hash_text, VNSType type);

// The body (second reply part) must be a JSON object with the string members
// "nonce" and "encrypted_value", which are opened under `name`'s key. A failed
// request, a missing or mistyped member, text that is not JSON, a body beyond
// the size or depth of `limits`, or a value that does not open gives an empty
// address; nothing is raised.
ResolvedAddress read_resolve_reply(const ReplyParts& reply, std::string_view name, VNSType type,
                                   const ReplyLimits& limits);

}  // namespace vornd
