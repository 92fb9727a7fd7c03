#pragma once
// The one link to the name-system daemon: the messaging client, driven from
// the caller's libuv loop (a poll handle per descriptor it watches and one
// timer), and its connection to the daemon, requested but not waited for.
// Loop thread only, every method and every handler.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/reply_framing.h"
#include "uvw/loop.h"

// The reply parts, or why there are none.
using Reply = rpc::ReplyParts;
using ReplyHandler = std::function<void(Reply reply)>;

// What became of the daemon requests since start, and the link's state.
// `failed` is refused + timedOut + notConnected.
struct DaemonCounters {
  std::uint64_t sent = 0;          // written to the daemon's socket
  std::uint64_t failed = 0;        // handler got `false`, sent or not
  std::uint64_t refused = 0;       // the daemon answered with a refusal
  std::uint64_t timedOut = 0;      // no answer in time, or no connection within the connect time-out
  std::uint64_t notConnected = 0;  // no connection to send on, or it was lost while waiting
  bool connected = false;          // the daemon is connected now
  std::uint64_t reconnections = 0;    // connections made again after a loss
  std::uint64_t oversizeReplies = 0;  // replies over the size or frame bound, dropped with their session
};

struct VMQOptions {
  // How long a request waits for its reply.
  std::chrono::milliseconds requestTimeout{15000};
  // The largest reply part the caller will read (0: no bound); a reply
  // bigger than that and its framing is dropped before it is held.
  std::size_t maxReplyBytes = 0;
  // Where the client's messages go, one whole line each without its line
  // end; empty: standard output, flushed at once.
  std::function<void(std::string_view line)> logLine;
};

class VMQ {
 public:
  // Starts the messaging client on `loop` and asks it to connect to `rpcurl`
  // (a ZeroMQ endpoint). Its messages go to `options.logLine`, from warnings
  // up, or from debug up when `verbose`. Returns at once; an endpoint the
  // client rejects raises its error. The link's handles never keep the loop
  // running by themselves.
  VMQ(uvw::Loop& loop, std::string rpcurl, bool verbose, VMQOptions options = {});
  // Closes, if Close has not run.
  ~VMQ();
  VMQ(const VMQ&) = delete;
  VMQ& operator=(const VMQ&) = delete;

  // Sends `body` to the daemon's `endpoint`. `handler` runs later, exactly
  // once, never inside this call: `true` with the reply parts, or `false`
  // (refused, timed out, not connected, lost, or the link closed).
  void Ask(std::string_view endpoint, std::string body, ReplyHandler handler);

  DaemonCounters Counters() const;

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
