#pragma once
// The server's bounds on one daemon reply, in the form the daemon's readers
// take them.

#include <cstddef>

#include "daemon/reply_json.h"
#include "limits/limits.h"

vornd::ReplyLimits reply_limits_of(const Limits& limits);

// The most one owners reply within `limits` can make its query hold: the
// reply's text, its parsed form (vornd::held_bytes_of), and an answer as long
// as the reply.
std::size_t reply_cost_bound(const Limits& limits);
