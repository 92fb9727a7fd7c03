#pragma once
// One query on a loop: connect from a given source address, send the plan's
// line, read to the server's close. Loop thread only.

#include <functional>
#include <string>

#include <sys/socket.h>

#include "bench/load_run.h"
#include "uvw/loop.h"

struct QueryResult {
  bool answered = false;  // the server sent its answer and closed
  std::string answer;
  std::string error;
  double ms = 0;  // connect to the server's close
};

// Starts one query; `done` runs once, on the loop's thread, after the
// connection has closed (answered, failed, or past plan.timeoutMs). `plan`
// must outlive the query.
void query_once(uvw::Loop& loop, const QueryPlan& plan, const sockaddr_storage& source,
                std::function<void(QueryResult)> done);
