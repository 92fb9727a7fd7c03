#pragma once
// What the server keeps for one client connection, as the connection's user
// data. Loop thread only.

#include <memory>
#include <optional>

#include "server/deadline_list.h"
#include "server/query_framer.h"

class WhoisServer;

struct ClientSession {
  enum class Phase {
    reading,    // gathering the query line
    querying,   // the daemon is being asked; later bytes are read and dropped
    answering,  // the answer is being written
    finishing,  // answer sent and our side shut: waiting for the client's end
  };

  explicit ClientSession(std::shared_ptr<WhoisServer> s) : server(std::move(s)) {}

  // Ties the server's life to the connection's.
  std::shared_ptr<WhoisServer> server;
  QueryFramer framer;
  Phase phase = Phase::reading;
  bool peerDone = false;  // the client has ended its side of the stream
  // The time limit the connection is under, if any.
  DeadlineList* deadlines = nullptr;
  DeadlineList::Entry deadline;
};
