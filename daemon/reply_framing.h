#pragma once
// What the daemon link hands a reply's reader, and when a reply may be read
// at all, for either method.

#include <string>
#include <vector>

#include "util/result.h"

namespace vornd {

// A reply's parts, or why there are none (the link's own kinds: unavailable,
// too_large; busy, from the queue in front of it).
using ReplyParts = util::Result<std::vector<std::string>>;

// The JSON body of a reply, or null when the reply may not be read: the
// request failed, or fewer than two parts came back. Points into `reply`.
const std::string* reply_body(const ReplyParts& reply);

}  // namespace vornd
