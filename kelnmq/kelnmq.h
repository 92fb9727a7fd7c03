#pragma once
// kelnmq: the RPC client that reaches the name-system daemon over ZeroMQ.
//
// A KelnMQ runs no thread of its own: it is driven by the caller's event
// loop, and every call, every callback and the logger run on that loop's
// thread. (ZeroMQ's own background threads, its I/O thread and its reaper,
// still run; they never call back into the client.)
//
// Driving it. Before start() the caller hands over a LoopDriver:
// - watch(fd): call process(fd) whenever fd is readable (for instance with a
//   uv_poll). Each connection has two descriptors (its socket's and its
//   monitor's). They are edge-like: readable means "something may have
//   changed", and a turn reads until nothing is left, so a level-triggered
//   watch spins for at most one turn.
// - unwatch(fd): stop watching fd; called before the descriptor closes. A
//   connection that is made again gets new descriptors (unwatch, then watch).
// - wake_after(delay): call process(-1) once within `delay` (zero: on the
//   next turn of the loop, not inside the current call). Each call replaces
//   the one before. A wake-up that finds nothing to do costs one empty turn.
// A turn reads what has arrived, ends what has run out of time, runs the
// callbacks that are due, and asks for the next wake-up. Told what woke it,
// it reads only the sockets that may have changed (each look into a ZeroMQ
// socket costs system calls); process() with no argument reads them all.
// Requests are queued and sent together: those made between turns at the
// start of the next turn (request() asks for a zero-delay wake-up), those
// the callbacks of a turn make at the end of that turn. Each send of a
// batch after the first mostly finds ZeroMQ's I/O thread still awake, so a
// batch costs it one wake-up rather than one a request. The sockets they
// may leave unread are read on the next wake-up, once for all of them.
// Neither must be called from one of the client's own callbacks.

// Callbacks. Each request ends in exactly one call of its callback, on the
// loop thread, always from process() or from the destructor, never inside
// request() (a request that fails at once is delivered on the next turn).
// While a callback runs no reply is read, so it must not block; it may make
// requests, which are sent when the turn's callbacks have all run.
//
// Sessions. ZeroMQ keeps the connection up; when a session with the daemon
// ends (the daemon went away, or a reply over the transport bound made
// ZeroMQ give the session up) the requests it carried are sent again on the
// next one, and requests made meanwhile wait for it, within the reconnect
// wait (set_reconnect_wait). No request is sent more than twice. After a
// session given up for a reply nobody can name, the requests are sent again
// one at a time: the one alone on the wire when a session is given up again
// sent that reply, and fails alone as too large.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/link_counters.h"

#include "util/result.h"

namespace kelnmq {

enum class LogLevel : int { fatal = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// Writes the level's lower-case name ("fatal" ... "trace").
std::ostream& operator<<(std::ostream& out, LogLevel level);

inline constexpr std::chrono::milliseconds REMOTE_CONNECT_TIMEOUT{10000};
// What a request waits for its reply when the caller names no time-out.
inline constexpr std::chrono::milliseconds DEFAULT_REQUEST_TIMEOUT{15000};
// Requests ZeroMQ may queue towards a daemon: far above what a server keeps
// in flight (one or two per open client), so that no send is refused in
// normal use, yet a bound on what a daemon that stops reading makes us hold.
inline constexpr int kDefaultSendQueueLimit = 100000;
// Replies ZeroMQ may hold unread, by default as many as requests may be
// queued the other way; a caller that bounds the message size bounds this
// too (set_receive_queue_limit).
inline constexpr int kDefaultReceiveQueueLimit = kDefaultSendQueueLimit;

// What became of the requests since start (util/link_counters.h).
using RequestCounters = util::LinkCounters;

// A ZeroMQ endpoint text, "ipc://PATH" or "tcp://HOST:PORT". Not checked here:
// connect_remote rejects what ZeroMQ cannot connect to.
struct address {
  address(std::string endpoint) : endpoint(std::move(endpoint)) {}
  address(const char* endpoint) : endpoint(endpoint) {}
  std::string endpoint;
};

// Names one connection of a client; a plain value, comparable and hashable.
// A default-constructed one names no connection: requests to it fail at once.
class ConnectionID {
 public:
  ConnectionID() = default;
  explicit ConnectionID(std::uint64_t id) : value(id) {}
  std::uint64_t id() const { return value; }
  friend bool operator==(const ConnectionID&, const ConnectionID&) = default;

 private:
  std::uint64_t value = 0;
};

// `file` is a short source name such as "kelnmq/client.cpp".
using Logger = std::function<void(LogLevel level, const char* file, int line, std::string message)>;
// The reply parts, or why there are none: util::Kind::too_large for a reply
// over the transport bound (the reason says which bound), util::Kind::
// unavailable for anything else (no connection within the wait, timed out,
// lost with two sessions, refused by the daemon, the client destroyed).
using Reply = util::Result<std::vector<std::string>>;
using ReplyCallback = std::function<void(Reply reply)>;
// A session with the daemon came up (`up`) or ended.
using SessionChange = std::function<void(ConnectionID, bool up)>;
// The forms of connect_remote that report the first connection only: made,
// or not made within the connect time-out.
using ConnectSuccess = std::function<void(ConnectionID)>;
using ConnectFailure = std::function<void(ConnectionID, std::string_view reason)>;
// Accepted for compatibility with callers of the keyed form; the daemon
// link has no authentication and no keys.
using PubkeyLookup = std::function<std::string(std::string_view)>;
enum class AuthLevel : int { denied = 0, none = 1, basic = 2, admin = 3 };

// How the caller's loop drives the client; see the top of this file. Empty
// closures are allowed (the caller then calls process() by its own means).
struct LoopDriver {
  std::function<void(int fd)> watch;
  std::function<void(int fd)> unwatch;
  std::function<void(std::chrono::milliseconds delay)> wake_after;
};

class KelnMQ {
 public:
  // Messages at `level` or more severe reach `logger` (which may be empty).
  // Every request waits at most `request_timeout` for its reply, however
  // often it is sent.
  KelnMQ(Logger logger, LogLevel level, std::chrono::milliseconds request_timeout);
  // The same with requests waiting at most DEFAULT_REQUEST_TIMEOUT.
  KelnMQ(Logger logger, LogLevel level);
  // The keyed form: the keys, `service_node` and `lookup` are accepted and
  // unused (no encryption).
  KelnMQ(std::string pubkey, std::string privkey, bool service_node, PubkeyLookup lookup, Logger logger,
         LogLevel level);

  // Fails every request still waiting (unavailable, exactly once) and runs those callbacks before it returns; a request
  // made by such a callback fails too. Unwatches every descriptor. Must not be called from one of the client's own
  // callbacks.
  ~KelnMQ();
  KelnMQ(const KelnMQ&) = delete;
  KelnMQ& operator=(const KelnMQ&) = delete;

  // Takes effect for the next message.
  void log_level(LogLevel level);

  // Before connect_remote: the transport bound, the largest reply message
  // taken, all its frames together (0, the default: no bound). A frame over
  // it is never held: ZeroMQ gives the session up at its header. A message
  // whose frames are each within it but together over it is dropped as it
  // is read. Either way the client logs a warning, counts it in
  // `oversizeReplies`, makes the connection again and sends the requests
  // that were on the wire again (see Sessions above).
  void set_max_message_bytes(std::size_t bytes);
  // Before connect_remote: how many replies ZeroMQ may hold that the client
  // has not read (default kDefaultReceiveQueueLimit); past it ZeroMQ stops
  // reading the socket until the client reads. With the transport bound,
  // it bounds what a daemon can make ZeroMQ hold: about (requests + 1)
  // times the bound, for replies of one frame each.
  void set_receive_queue_limit(int messages);
  // Before connect_remote: how long requests wait for a session after one
  // ended (default zero: they fail at once). Past it, while the daemon is
  // still away, they fail (unavailable), and so do new ones at once.
  void set_reconnect_wait(std::chrono::milliseconds wait);
  // Before connect_remote: how many requests ZeroMQ may queue towards a
  // daemon that does not take them (default kDefaultSendQueueLimit). A
  // request past it is not sent: it fails on the next turn, counted as
  // failed with no connection, never as sent. Tests set a small one.
  void set_send_queue_limit(int requests);
  // Before start().
  void set_loop_driver(LoopDriver driver);

  // Starts watching the connections made so far. Call once. process() does
  // nothing before it; requests made before it wait for it.
  void start();

  // Starts connecting to `remote` and returns at once with the connection's
  // name; the connection is kept up (made again after a loss) for the
  // client's lifetime. `on_session` (which may be empty) runs from
  // process() whenever a session comes up or ends. Requests made before the
  // first session wait for it for `timeout`. Throws std::invalid_argument,
  // naming the endpoint, when ZeroMQ rejects it.
  ConnectionID connect_remote(address remote, SessionChange on_session, std::chrono::milliseconds timeout);
  // The same, reporting only the first connection: `on_connect` when it is
  // made, or `on_failure` when none is made within `timeout` (either may be
  // empty; at most one of them runs, once). `auth_level` is accepted and unused.
  ConnectionID connect_remote(address remote, ConnectSuccess on_connect, ConnectFailure on_failure,
                              AuthLevel auth_level, std::chrono::milliseconds timeout);

  // Sends `body` to the daemon's RPC `method` as the request's one data
  // part, on the next turn (or at the end of this one, from a callback).
  // `callback` runs later, exactly once: the reply parts on a reply; a
  // failure on a refusal, at the time-out, when `to` names no connection,
  // when no session comes within the wait (requests made before the first
  // connection wait for it, within its connect time-out), when its reply is
  // over the transport bound, or when the client is destroyed.
  void request(ConnectionID to, std::string_view method, ReplyCallback callback, std::string body);

  // One turn that reads every socket; see the top of this file.
  void process();
  // One turn for what woke it: a watched descriptor that turned readable,
  // or -1 for the wake-up asked by wake_after.
  void process(int woken_by);

  RequestCounters request_counters() const;
  // Whether `to` has a working connection to its daemon now.
  bool connected(ConnectionID to) const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace kelnmq

template <>
struct std::hash<kelnmq::ConnectionID> {
  std::size_t operator()(const kelnmq::ConnectionID& id) const noexcept { return std::hash<std::uint64_t>{}(id.id()); }
};
