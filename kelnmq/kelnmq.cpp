/*
 * Forwards the public calls to a private State, which holds the log, the loop, the started flag
 * and the last connection number. Requests and connections are packed into the loop's own structs
 * and passed by reference, and their outcome comes back later through callbacks.
 */
#include "kelnmq/kelnmq.h"

#include "kelnmq/client_state.h"

namespace kelnmq {

std::ostream& operator<<(std::ostream& out, LogLevel level) {
  switch (level) {
    case LogLevel::fatal: return out << "fatal";
    case LogLevel::error: return out << "error";
    case LogLevel::warn: return out << "warn";
    case LogLevel::info: return out << "info";
    case LogLevel::debug: return out << "debug";
    case LogLevel::trace: return out << "trace";
  }
  // Reached only by a value outside the enum, such as a cast from 9, which prints "level9".
  return out << "level" << static_cast<int>(level);
}

KelnMQ::KelnMQ(std::string, std::string, bool, PubkeyLookup, Logger logger, LogLevel level)
    : state(std::make_unique<State>(std::move(logger), level)) {}

KelnMQ::KelnMQ(Logger logger, LogLevel level)
    : KelnMQ("", "", false, [](std::string_view) { return std::string(); }, std::move(logger), level) {}

// The sockets close (and are unwatched) before the context terminates: the
// loop is declared after it.
KelnMQ::~KelnMQ() { state->loop.Shutdown(); }

void KelnMQ::log_level(LogLevel level) { state->log.SetLevel(level); }

// A deadline is fixed when its request is queued, so a change touches only later requests.
// Shortening it while some wait would break the deadline order that PendingTable relies on.
void KelnMQ::set_request_timeout(std::chrono::milliseconds timeout) { state->loop.SetRequestTimeout(timeout); }

void KelnMQ::set_max_message_bytes(std::size_t bytes) { state->loop.SetMaxMessageBytes(bytes); }

void KelnMQ::set_send_queue_limit(int requests) { state->loop.SetSendQueueLimit(requests > 0 ? requests : 1); }

void KelnMQ::set_loop_driver(LoopDriver driver) {
  // Start has already given the descriptors to the old driver's watch; a new driver would never
  // hear of them.
  if (state->started) {
    state->log.Write(LogLevel::warn, "loop driver set after start; ignored");
    return;
  }
  state->loop.SetDriver(std::move(driver));
}

void KelnMQ::start() {
  if (state->started) {
    state->log.Write(LogLevel::warn, "start called again; ignored");
    return;
  }
  // Set before Start, which may call the driver: a closure that calls start() again from there is
  // turned away.
  state->started = true;
  state->loop.Start();
}

ConnectionID KelnMQ::connect_remote(address remote, ConnectSuccess on_connect, ConnectFailure on_failure, AuthLevel,
                                    std::chrono::milliseconds timeout) {
  // The number is spent even if Open throws, so no later connection shares it.
  ConnectionID id(++state->lastConnection);
  ConnectOrder order{id, std::move(remote.endpoint), std::move(on_connect), std::move(on_failure), timeout};
  state->loop.Open(order);
  return id;
}

void KelnMQ::request(ConnectionID to, std::string_view endpoint, ReplyCallback callback, std::string body) {
  // The endpoint is copied because the request outlives this call, waiting in the loop's queue for
  // a turn.
  OutgoingRequest request{to, std::string(endpoint), std::move(body), std::move(callback)};
  state->loop.Request(request);
}

void KelnMQ::process() { state->loop.Process(IoLoop::kAnyWake); }

void KelnMQ::process(int woken_by) { state->loop.Process(woken_by); }

RequestCounters KelnMQ::request_counters() const { return state->loop.Counters(); }

bool KelnMQ::connected(ConnectionID to) const { return state->loop.Connected(to); }

}  // namespace kelnmq
