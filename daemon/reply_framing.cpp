#include "daemon/reply_framing.h"

namespace vornd {

const std::string* reply_body(const ReplyParts& reply) {
  if (!reply.Ok() || reply.Value().size() < 2) return nullptr;
  return &reply.Value()[1];
}

}  // namespace vornd
