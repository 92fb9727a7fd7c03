#pragma once
// kelnmq: the RPC client that reaches the name-system daemon over ZeroMQ.
//
// A KelnMQ owns one I/O thread, which alone touches the ZeroMQ sockets, and a
// small pool of worker threads. Requests may be made from any thread; each
// ends in exactly one call of its callback, always after the request call
// has returned, never inside it.
//
// Where callbacks run:
// - by default on a worker thread. A callback may block: it holds up only
//   its own worker.
// - with run_callbacks_on_io_thread(true), on the I/O thread, as the replies
//   arrive. Such a callback must never block nor run long: while it runs no
//   reply is read, no request is sent and no time-out is seen, for every
//   request of the client. In return it costs no thread hand-off, and a
//   request (or connect_remote) made from inside it is taken up directly on
//   the I/O thread, without a queue or a wake-up.
// - failures at destruction always run on the workers, in either mode.
// The logger may be called from any of the library's threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelnmq {

enum class LogLevel : int { fatal = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// Writes the level's lower-case name ("fatal" ... "trace").
std::ostream& operator<<(std::ostream& out, LogLevel level);

// Accepted for compatibility; the daemon link has no authentication.
enum class AuthLevel : int { denied = 0, none = 1, basic = 2, admin = 3 };

inline constexpr std::chrono::milliseconds REMOTE_CONNECT_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds DEFAULT_REQUEST_TIMEOUT{15000};

// What became of the requests since start, for an operator's statistics.
// `sent`: requests written to a daemon's socket. `failed`: requests whose
// callback got `false`, whether or not they were sent (so it can exceed
// `sent` while no daemon is there). `timedOut`: those among the failed that
// ran out of time: no answer within the request time-out, or no connection
// within the connect time-out. Requests failed by the destruction are not
// counted.
struct RequestCounters {
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;
  std::uint64_t timedOut = 0;
};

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
// `parts` are the reply parts when `success`, otherwise empty.
using ReplyCallback = std::function<void(bool success, std::vector<std::string> parts)>;
using PubkeyLookup = std::function<std::string(std::string_view)>;
using ConnectSuccess = std::function<void(ConnectionID)>;
using ConnectFailure = std::function<void(ConnectionID, std::string_view reason)>;

class KelnMQ {
 public:
  // The keys, `service_node` and `lookup` are accepted and unused (no
  // encryption). Messages at `level` or more severe reach `logger`, which may
  // be called from any of the library's threads (or be empty).
  KelnMQ(std::string pubkey, std::string privkey, bool service_node, PubkeyLookup lookup, Logger logger,
         LogLevel level);
  KelnMQ(Logger logger, LogLevel level);

  // Fails every request still waiting anywhere (callback `false`, no parts,
  // exactly once), runs those callbacks, and joins all threads before it
  // returns. A request made by such a callback fails too. Must not be called
  // from one of the library's own callbacks.
  ~KelnMQ();
  KelnMQ(const KelnMQ&) = delete;
  KelnMQ& operator=(const KelnMQ&) = delete;

  // Thread-safe; takes effect for the next message.
  void log_level(LogLevel level);

  // Both before start(). The time-out is shared by all requests (default
  // DEFAULT_REQUEST_TIMEOUT); the worker count defaults to the hardware
  // concurrency clamped to 1..4.
  void set_request_timeout(std::chrono::milliseconds timeout);
  void set_worker_threads(unsigned count);
  // Before start(). Callbacks then run on the I/O thread (see the top of this
  // file for what that asks of them); off by default.
  void run_callbacks_on_io_thread(bool on);

  // Starts the threads. Call once. Requests made before it wait for it.
  void start();

  // Starts connecting to `remote` and returns at once with the connection's
  // name; ZeroMQ keeps reconnecting by itself for the client's lifetime.
  // `on_connect` runs at the first connection; `on_failure` if none is made
  // within `timeout`; each where request callbacks run. Either may be empty.
  // Throws std::invalid_argument, naming the endpoint, when ZeroMQ rejects
  // it. Waits for the I/O thread (never for the daemon), unless called on it.
  ConnectionID connect_remote(address remote, ConnectSuccess on_connect, ConnectFailure on_failure,
                              AuthLevel auth_level, std::chrono::milliseconds timeout);

  // Sends `body` to the daemon's `endpoint` as the request's one data part.
  // Thread-safe and returns at once. `callback` runs later, where the top of
  // this file says, exactly once: `true` with the reply parts on a reply;
  // `false` with no parts on a refusal, at the time-out, at once when `to` is
  // not connected (requests made before its first connection wait for it,
  // within its connect time-out), when the connection is lost, or when the
  // client is destroyed.
  void request(ConnectionID to, std::string_view endpoint, ReplyCallback callback, std::string body);

  // Thread-safe; each counter is exact, the three are not one snapshot.
  RequestCounters request_counters() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace kelnmq

template <>
struct std::hash<kelnmq::ConnectionID> {
  std::size_t operator()(const kelnmq::ConnectionID& id) const noexcept { return std::hash<std::uint64_t>{}(id.id()); }
};
