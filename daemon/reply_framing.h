#pragma once
// When a daemon reply may be read at all, for either endpoint.

#include <string>
#include <vector>

namespace rpc {

// The JSON body of a reply, or null when the reply may not be read: the
// request failed, or fewer than two parts came back. Points into `parts`.
const std::string* reply_body(bool success, const std::vector<std::string>& parts);

}  // namespace rpc
