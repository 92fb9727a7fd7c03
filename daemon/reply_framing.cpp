#include "daemon/reply_framing.h"

namespace rpc {

const std::string* reply_body(const ReplyParts& reply) {
  if (!reply.Ok() || reply.Value().size() < 2) return nullptr;
  return &reply.Value()[1];
}

}  // namespace rpc
