/*
 * Yields a reply's second part once success and part count allow.
 */
#include "daemon/reply_framing.h"

namespace rpc {

const std::string* reply_body(bool success, const std::vector<std::string>& parts) {
  if (!success || parts.size() < 2) return nullptr;
  return &parts[1];
}

}  // namespace rpc
