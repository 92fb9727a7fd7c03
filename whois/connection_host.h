#pragma once
// What a connection tells the server it belongs to, and what it is given to
// time its phases: the whole interface between ClientConnection and
// WhoisServer. The server fills one ConnectionHost and hands it to every
// connection; a connection reaches nothing else of the server. No handler
// closes the connection that calls it: what the limits decide for the
// caller comes back as a result (holdsLine), the rest is carried out apart
// from every connection's own call. Loop thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lookup/connection_id.h"
#include "lookup/lookup_result.h"
#include "whois/deadline_list.h"

class ClientConnection;

// Why a connection closed before its answer reached the client.
enum class Ending { empty_line, line_too_long, idle, evicted, write_limit, client_gone };

// What a connection wrote to its client: an answer of one of the kinds the
// statistics count, or a refusal (a cap, or its address's query rate),
// which is no answer. The lookup's own outcome, under the front end's name.
using ReplyKind = lookup::Outcome;

struct ConnectionHost {
  using Deadlines = DeadlineList<ClientConnection>;

  std::size_t maxLine = 0;  // a query line must end within this many bytes
  // The time limits of the phases (see client_connection.h); each list
  // outlives every connection and calls OnDeadline when one passes.
  Deadlines* idle = nullptr;     // reading its line
  Deadlines* write = nullptr;    // no progress writing its answer
  Deadlines* linger = nullptr;   // after its answer
  Deadlines* refusal = nullptr;  // after a refusal line, for a refused connection

  // Its line is complete: `name` is to be asked about.
  std::function<void(ClientConnection&, std::string name)> lineComplete;
  // It holds `bytes` of its line now. False: the line budget is over and it
  // holds the most, so it ends (counted as a line too long); the server may
  // close other holders meanwhile, never this one.
  std::function<bool(ClientConnection&, std::size_t bytes)> holdsLine;
  // It holds `bytes` of its answer not yet taken now.
  std::function<void(ClientConnection&, std::size_t bytes)> holdsAnswer;
  // Its reply is out (FIN sent), of this kind.
  std::function<void(ClientConnection&, ReplyKind)> replied;
  // It closes before its answer reached the client, for this reason.
  std::function<void(ClientConnection&, Ending)> ended;
  // Its close has begun: it holds nothing of any budget or count any more.
  std::function<void(ClientConnection&)> closing;
};
