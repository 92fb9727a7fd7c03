#pragma once
// The daemon's answers to the two name-system requests, apart from any
// socket: a request's endpoint and data parts in, the reply frames out.

#include <string>
#include <string_view>
#include <vector>

#include "stub/sealed_store.h"

namespace stub {

struct Answer {
  bool ok;                         // true: a REPLY; false: an ERROR (refusal)
  std::vector<std::string> parts;  // after the tag: "200" and the JSON body, or one reason
  std::string log;                 // one short line on the request and outcome
};

// `data` holds the request's data parts; the body is the first.
// - "rpc.vns_names_to_owners", body {"entries":[{"name_hash":BASE64,"types":[...]},...]}:
//   "200" and {"entries":[...]}, one entry per record found, for each lookup
//   whose hash is known and each of its types in the order given: the
//   record's fields plus "type", "encrypted_value" (hex) and "entry_index"
//   (from 0). When no hash is known the body is {}.
// - "rpc.vns_resolve", body {"name_hash":HEX,"type":CODE}: "200" and
//   {"encrypted_value":HEX,"nonce":HEX}, or {} for an unknown hash or type.
// A body that cannot be read, or any other endpoint: a refusal with a reason.
// Bodies are compact JSON. Never throws on any input.
Answer answer_request(const SealedStore& store, std::string_view endpoint, const std::vector<std::string>& data);

}  // namespace stub
