#pragma once
// The owners request, "rpc.vns_names_to_owners": which records exist for a
// name hash, and the one reader of its reply. A reply of the daemon's plain
// shape is taken apart from its text (plain_owners.h), any other through the
// JSON library; both give the same entries, so no caller tells them apart.
// Pure; any thread.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/name_key.h"
#include "daemon/owners_member.h"
#include "daemon/reply_framing.h"
#include "daemon/reply_json.h"
#include "util/result.h"

namespace vornd {

inline constexpr const char* kOwnersMethod = "rpc.vns_names_to_owners";

// {"entries":[{"name_hash":BASE64,"types":[2,0]}]}: 88 bytes.
std::string owners_request_body(const crypto::Digest& name_hash);

// One entry. Its members are walked as the JSON library walks a value: an
// object's by key in byte order, an array's elements keyed by their index
// ("0", "1", ...), any other value as one member with an empty key.
struct OwnersEntry {
  // Every member but "type", "encrypted_value" and "entry_index", in order.
  std::vector<OwnersMember> fields;
  // The member "type", and where it stood: before fields[typeAt].
  std::optional<OwnersMember> type;
  std::size_t typeAt = 0;
  // The member "encrypted_value" (always a string: any other value makes
  // the entry unreadable).
  std::string_view encryptedValue;
};

// The text the views of a reply's entries point into: the body itself for a
// reply read from its text, the strings kept from the parsed document for any
// other (a deque, so that none moves while more are added).
struct OwnersText {
  std::string body;
  std::deque<std::string> kept;
};

struct OwnersReply {
  // False: the body has no member "entries" (a body that is not an object
  // has none), so the daemon knows no record of the name.
  bool known = false;
  // The entries: an array's elements, an object's member values in key
  // order, any other value but null as one entry, null as none.
  std::vector<OwnersEntry> entries;
  // Not empty: the reply turned unreadable here (the JSON library's reason)
  // after `entries`, the last of which is cut short when `lastCut`: its
  // members before the unreadable one are kept.
  std::string fault;
  bool lastCut = false;
  // What the views point into; shared, so that copies of the entries stay good.
  std::shared_ptr<const OwnersText> text;
  // What reading the reply may hold (held_bytes_of its body).
  std::size_t heldBytes = 0;
};

// Reads the reply within `limits`. Fails with the reply's own failure
// (unavailable, too_large, busy), with unavailable for a reply without a
// body part, with too_large for a body beyond the size, depth, value or
// entry limits ("N entries, more than M"; see parse_reply_body for the
// others), and with corrupt, carrying the JSON library's message, for a body
// that is not one JSON value.
util::Result<OwnersReply> read_owners_reply(const ReplyParts& reply, const ReplyLimits& limits);

}  // namespace vornd
