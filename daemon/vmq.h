#pragma once
// The one link to the name-system daemon: the messaging client, driven from
// the caller's libuv loop (a poll handle per descriptor it watches and one
// timer), and its connection to the daemon, requested but not waited for.
// Loop thread only, every method and every handler.
//
// A session with the daemon that ends (the daemon restarted, or sent a reply
// over the transport bound) loses no request: those on the wire are sent
// again on the next session, at most once more, and those asked meanwhile
// wait for it, for up to `awayWait`. After a session given up for a reply
// whose request is unknown, they are sent again one at a time, and the one
// whose reply ends a session again fails alone, as too_large.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/link_counters.h"
#include "util/result.h"
#include "uvw/loop.h"

// The reply parts, or why not. Kinds: too_large, its reply was over the
// transport bound (the reason says which); unavailable, anything else (no
// connection within the wait, timed out, lost with two sessions, refused by
// the daemon, the link closed).
using Reply = util::Result<std::vector<std::string>>;
using ReplyHandler = std::function<void(Reply reply)>;

// What a reply brought: its parts' bytes (none for a failure).
inline std::size_t reply_bytes(const Reply& reply) {
  std::size_t bytes = 0;
  if (reply.Ok())
    for (const auto& part : reply.Value()) bytes += part.size();
  return bytes;
}

// Every value the caller's limits give; none has a default here.
struct VMQOptions {
  // How long a request waits for its reply, however often it is sent.
  std::chrono::milliseconds requestTimeout;
  // The transport bound: the largest reply message, all its parts together.
  std::size_t maxMessageBytes;
  // Replies ZeroMQ may hold that the link has not read yet.
  int pipeMessages;
  // How long requests wait for the daemon after a session ended.
  std::chrono::milliseconds awayWait;
  // Where the client's messages go, one whole line each without its line
  // end; empty: standard output, flushed at once.
  std::function<void(std::string_view line)> logLine;
  // A session with the daemon came up (`up`) or ended; may be empty.
  std::function<void(bool up)> onSession;
};

class VMQ {
 public:
  // Starts the messaging client on `loop` and asks it to connect to `rpcurl`
  // (a ZeroMQ endpoint). Its messages go to `options.logLine`, from warnings
  // up, or from debug up when `verbose`. Returns at once; an endpoint the
  // client rejects raises its error. The link's handles never keep the loop
  // running by themselves.
  VMQ(uvw::Loop& loop, std::string rpcurl, bool verbose, VMQOptions options);
  // Closes, if Close has not run.
  ~VMQ();
  VMQ(const VMQ&) = delete;
  VMQ& operator=(const VMQ&) = delete;

  // Sends `body` to the daemon's RPC `method`. `handler` runs later,
  // exactly once, never inside this call, with the reply parts or a failure
  // (see Reply).
  void Ask(std::string_view method, std::string body, ReplyHandler handler);

  // What became of the requests since start, `connected` filled in.
  util::LinkCounters Counters() const;

  // Fails every request still waiting (their handlers run before it
  // returns), then closes the link's handles, so that the loop can end.
  // Asks made afterwards fail on a later turn of the loop. Idempotent.
  // Called from a handler, it takes effect as soon as that handler's turn
  // of the link is over (the link cannot end inside its own turn).
  void Close();

 private:
  struct Link;
  std::unique_ptr<Link> link;
};
