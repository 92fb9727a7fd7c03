#pragma once
// A daemon request as it waits for its turn: what the link needs to send it,
// and the query's handler for its reply. The governor knows the request by
// id alone (limits/governor.h); the server keeps these by that id until the
// governor names it to send, to fail as busy, or as dropped. Loop thread only.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "daemon/vmq.h"

struct DaemonRequest {
  const char* method;  // the RPC method: one of the daemon endpoints' constants
  std::string body;
  ReplyHandler handler;
};

// The requests waiting for their turn, by the governor's request id.
using WaitingRequests = std::unordered_map<std::uint64_t, DaemonRequest>;
