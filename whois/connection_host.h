#pragma once
// What a connection tells the server it belongs to, and what it is given to
// time its phases: the whole interface between ClientConnection and
// WhoisServer. The server fills one ConnectionHost and hands it to every
// connection; a connection reaches nothing else of the server. Loop thread
// only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "server/answer_composer.h"
#include "whois/deadline_list.h"

class ClientConnection;

// Names a connection across the daemon link: a query carries it and looks
// the connection up when its answer is ready. Never reused within a server.
using ConnectionId = std::uint64_t;

// Why a connection closed before its answer reached the client.
enum class Ending { empty_line, line_too_long, idle, evicted, refused, write_limit, client_gone };

// The two shared budgets a connection holds a share of.
enum class Budget {
  line,    // a line not yet ended, then its name until the answer comes
  answer,  // an answer not yet taken by the client
};

struct ConnectionHost {
  using Deadlines = DeadlineList<ClientConnection>;

  std::size_t maxLine = 0;  // a query line must end within this many bytes
  // The time limits of the phases (see client_connection.h); each list
  // outlives every connection and calls OnDeadline when one passes.
  Deadlines* idle = nullptr;     // reading its line
  Deadlines* write = nullptr;    // no progress writing its answer
  Deadlines* linger = nullptr;   // after its answer
  Deadlines* refusal = nullptr;  // after a refusal line

  // Its line is complete: `name` is to be asked about.
  std::function<void(ClientConnection&, std::string name)> lineComplete;
  // Its share of a budget went from `was` to `now`. When it grew past the
  // budget, the server closes the largest holders at once, this connection
  // perhaps among them: the caller looks at its phase afterwards.
  std::function<void(ClientConnection&, Budget, std::size_t was, std::size_t now)> shareChanged;
  // Its answer is out (FIN sent), of this kind.
  std::function<void(ClientConnection&, AnswerOutcome)> answered;
  // It closes before its answer reached the client, for this reason.
  std::function<void(ClientConnection&, Ending)> ended;
  // Its answer is out and it waits for the client's end.
  std::function<void(ClientConnection&)> lingering;
  // Its close has begun: it holds nothing of any budget or count any more.
  std::function<void(ClientConnection&)> closing;
  // Its close has completed: the handle drops the connection right after.
  std::function<void(ClientConnection&)> closed;
};
