#pragma once
// The daemon round trip alone: rpc.vns_resolve requests through the daemon
// link (VMQ on a libuv loop), one at a time, the way the server sends them.

#include <string>

// Makes `count` requests (after a few uncounted ones) for the vornnet record
// of `name` and prints one JSON line with the latency percentiles. Returns 0
// if every request got a reply, 1 otherwise.
int run_rpc_probe(const std::string& endpoint, const std::string& name, unsigned long count, const std::string& label);
