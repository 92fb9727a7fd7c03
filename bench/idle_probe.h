#pragma once
// Single queries and the idle-connections probe, each on a loop of its own.

#include <string>

#include <sys/types.h>

#include "bench/load_run.h"

// Makes one query and writes the answer bytes to standard output. Returns 0,
// or 1 (with a line on standard error) if the query failed or timed out.
int fetch_answer(const QueryPlan& plan);

// Reads the server's resident size, opens `connections` connections that send
// nothing, reads it again once all are open, then makes one query while they
// stay open. Prints one JSON line: sizes, growth per connection, the query's
// latency and whether its answer was right. Returns 0 if every connection
// opened and the query got its answer.
int run_idle_probe(const QueryPlan& plan, unsigned connections, pid_t server, const std::string& label);
