#include "kelnmq/kelnmq.h"

#include <memory>

#include <algorithm>

#include "kelnmq/client_state.h"

namespace kelnmq {

std::ostream& operator<<(std::ostream& out, LogLevel level) {
  switch (level) {
    case LogLevel::fatal:
      return out << "fatal";
    case LogLevel::error:
      return out << "error";
    case LogLevel::warn:
      return out << "warn";
    case LogLevel::info:
      return out << "info";
    case LogLevel::debug:
      return out << "debug";
    case LogLevel::trace:
      return out << "trace";
  }
  return out << "level" << static_cast<int>(level);
}

KelnMQ::KelnMQ(Logger logger, LogLevel level, std::chrono::milliseconds request_timeout)
    : state(std::make_unique<State>(std::move(logger), level, request_timeout)) {}

KelnMQ::KelnMQ(Logger logger, LogLevel level) : KelnMQ(std::move(logger), level, DEFAULT_REQUEST_TIMEOUT) {}

KelnMQ::KelnMQ(std::string, std::string, bool, PubkeyLookup, Logger logger, LogLevel level)
    : KelnMQ(std::move(logger), level) {}

// The sockets close (and are unwatched) before the context terminates: the
// pump is declared after it.
KelnMQ::~KelnMQ() { state->pump.Shutdown(); }

void KelnMQ::log_level(LogLevel level) { state->log.SetLevel(level); }

void KelnMQ::set_max_message_bytes(std::size_t bytes) { state->pump.SetMaxMessageBytes(bytes); }

void KelnMQ::set_receive_queue_limit(int messages) { state->pump.SetReceiveQueueLimit(messages > 0 ? messages : 1); }

void KelnMQ::set_send_queue_limit(int requests) { state->pump.SetSendQueueLimit(requests > 0 ? requests : 1); }

void KelnMQ::set_reconnect_wait(std::chrono::milliseconds wait) {
  state->pump.SetReconnectWait(std::max(wait, std::chrono::milliseconds(0)));
}

void KelnMQ::set_loop_driver(LoopDriver driver) {
  if (state->started) {
    state->log.Write(LogLevel::warn, "loop driver set after start; ignored");
    return;
  }
  state->pump.SetDriver(std::move(driver));
}

void KelnMQ::start() {
  if (state->started) {
    state->log.Write(LogLevel::warn, "start called again; ignored");
    return;
  }
  state->started = true;
  state->pump.Start();
}

ConnectionID KelnMQ::connect_remote(address remote, SessionChange on_session, std::chrono::milliseconds timeout) {
  ConnectionID id(++state->lastConnection);
  ConnectOrder order{id, std::move(remote.endpoint), std::move(on_session), timeout};
  state->pump.Open(order);
  return id;
}

ConnectionID KelnMQ::connect_remote(address remote, ConnectSuccess on_connect, ConnectFailure on_failure, AuthLevel,
                                    std::chrono::milliseconds timeout) {
  auto told = std::make_shared<bool>(false);
  auto first = [told, on_connect = std::move(on_connect), on_failure = std::move(on_failure)](ConnectionID id,
                                                                                              bool up) {
    if (*told) return;
    *told = true;
    if (up && on_connect) on_connect(id);
    if (!up && on_failure) on_failure(id, "no connection within the connect time-out");
  };
  return connect_remote(std::move(remote), std::move(first), timeout);
}

void KelnMQ::request(ConnectionID to, std::string_view method, ReplyCallback callback, std::string body) {
  Request request{to, std::string(method), std::move(body), std::move(callback), {}, 0};
  state->pump.Submit(request);
}

void KelnMQ::process() { state->pump.Process(Pump::kAnyWake); }

void KelnMQ::process(int woken_by) { state->pump.Process(woken_by); }

RequestCounters KelnMQ::request_counters() const { return state->pump.Counters(); }

bool KelnMQ::connected(ConnectionID to) const { return state->pump.Connected(to); }

}  // namespace kelnmq
