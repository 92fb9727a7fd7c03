#pragma once
// The one link to the name-system daemon: the messaging client, started, and
// its connection to the daemon, requested but not waited for.

#include <string>

#include "kelnmq/kelnmq.h"

class VMQ {
 public:
  // Starts the messaging library and asks it to connect to `rpcurl` (a
  // ZeroMQ endpoint). The library's messages go to standard output, from
  // warnings up, or from debug up when `verbose`. Returns at once; an
  // endpoint the library rejects raises its error.
  VMQ(std::string rpcurl, bool verbose);

  // Requests are sent as client.request(conn, endpoint, callback, body).
  kelnmq::KelnMQ client;
  kelnmq::ConnectionID conn;
};
