#include "limits/reply_limits.h"

vornd::ReplyLimits reply_limits_of(const Limits& limits) {
  return {limits.maxReplyBytes, limits.maxReplyDepth, limits.maxReplyEntries, limits.maxReplyValues};
}

std::size_t reply_cost_bound(const Limits& limits) {
  return limits.maxReplyBytes + vornd::held_bytes_of(limits.maxReplyBytes, limits.maxReplyValues) +
         limits.maxReplyBytes;
}
