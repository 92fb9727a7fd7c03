#pragma once
// The owners request, "rpc.vns_names_to_owners": which records exist for a
// name hash, and the reader of its reply. Pure; any thread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/name_key.h"
#include "daemon/reply_json.h"
#include "util/result.h"

namespace rpc {

inline constexpr const char* kOwnersEndpoint = "rpc.vns_names_to_owners";

// {"entries":[{"name_hash":BASE64,"types":[2,0]}]}: 88 bytes.
std::string owners_request_body(const crypto::Digest& name_hash);

// What an owners reply says, when it can be read at all.
struct OwnersReply {
  enum class Kind {
    request_failed,  // the request failed, or fewer than two parts came back
    no_entries,      // the body has no member "entries" (a body that is not an object has none)
    entries,         // `entries` holds the value of "entries"
  };
  Kind kind;
  // Walked as the list of entries: an array's elements, an object's member
  // values in key order, any other value but null as one entry, null as none.
  nlohmann::json entries;
  // What the parsed reply may hold (rpc::held_bytes_of its body); 0 when
  // nothing was parsed.
  std::size_t heldBytes = 0;
};

// Reads the reply within `limits` (see parse_reply_body) and counts its
// entries. Fails, with the reason to show, for a body that is not one JSON
// value, one beyond the size, depth or value limit, or one with more than
// limits.maxEntries entries ("N entries, more than M").
util::Result<OwnersReply> read_owners_reply(bool success, const std::vector<std::string>& parts,
                                            const ReplyLimits& limits);

}  // namespace rpc
