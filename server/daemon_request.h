#pragma once
// A daemon request as it waits for its turn (limits/daemon_queue.h): what the
// link needs to send it, and the query's handler for its reply. Loop thread only.

#include <string>

#include "daemon/vmq.h"

struct DaemonRequest {
  const char* method;  // the RPC method: one of the daemon endpoints' constants
  std::string body;
  ReplyHandler handler;
};
