#include "daemon/owners.h"

#include "encoding/base64.h"

namespace rpc {

std::string owners_request_body(const crypto::Digest& name_hash) {
  // Written out rather than built as a JSON document: it is made on the
  // event-loop thread for every query, and base64 never needs escaping.
  std::string body;
  body.reserve(88);
  body += R"({"entries":[{"name_hash":")";
  body += encoding::to_base64(crypto::as_bytes(name_hash));
  body += R"(","types":[2,0]}]})";  // vornnet, then mirrow
  return body;
}

}  // namespace rpc
