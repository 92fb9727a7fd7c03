#include "kelnmq/kelnmq.h"

#include <algorithm>
#include <future>
#include <stdexcept>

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
  return out << "level" << static_cast<int>(level);
}

KelnMQ::State::State(Logger logger, LogLevel level)
    : log(std::move(logger), level),
      workers(log),
      loop(context, inbox, workers, log),
      workerThreads(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {}

KelnMQ::KelnMQ(std::string, std::string, bool, PubkeyLookup, Logger logger, LogLevel level)
    : state(std::make_unique<State>(std::move(logger), level)) {}

KelnMQ::KelnMQ(Logger logger, LogLevel level)
    : KelnMQ("", "", false, [](std::string_view) { return std::string(); }, std::move(logger), level) {}

// Everything is stopped before the state is freed: callbacks run meanwhile
// may still make requests through this object, which then fail on the
// workers at once.
KelnMQ::~KelnMQ() {
  bool wasStarted;
  {
    util::MutexLock lock(state->startMutex);
    wasStarted = state->started;
  }
  // Even a client never started fails what was queued, on its own threads.
  if (!wasStarted) start();
  state->inbox.Close();
  state->io.join();
  state->workers.Stop();
}

void KelnMQ::log_level(LogLevel level) { state->log.SetLevel(level); }

void KelnMQ::set_request_timeout(std::chrono::milliseconds timeout) { state->loop.SetRequestTimeout(timeout); }

void KelnMQ::set_worker_threads(unsigned count) { state->workerThreads = count > 0 ? count : 1; }

void KelnMQ::run_callbacks_on_io_thread(bool on) { state->loop.SetCallbacksOnIoThread(on); }

void KelnMQ::start() {
  util::MutexLock lock(state->startMutex);
  if (state->started) {
    state->log.Write(LogLevel::warn, "start called again; ignored");
    return;
  }
  state->started = true;
  state->workers.Start(state->workerThreads);
  state->io = std::thread([loop = &state->loop] { loop->Run(); });
}

ConnectionID KelnMQ::connect_remote(address remote, ConnectSuccess on_connect, ConnectFailure on_failure, AuthLevel,
                                    std::chrono::milliseconds timeout) {
  ConnectionID id(++state->lastConnection);
  ConnectOrder order{id, std::move(remote.endpoint), std::move(on_connect), std::move(on_failure), timeout, {}};
  std::future<util::Result<>> opened = order.opened.get_future();
  if (state->loop.OnIoThread()) {
    state->loop.Open(order);
  } else {
    util::MutexLock lock(state->startMutex);
    if (!state->started) {
      state->loop.Open(order);
    } else if (!state->inbox.Push(order)) {
      state->log.Write(LogLevel::warn, "connect to " + order.endpoint + " ignored: the client is stopping");
      return id;
    }
  }
  // Ready at once, or once the I/O thread has taken the order: never a wait
  // for the daemon. A ZeroMQ failure other than the endpoint's is rethrown.
  util::Result<> outcome = opened.get();
  if (!outcome.Ok()) throw std::invalid_argument(outcome.Error());
  return id;
}

void KelnMQ::request(ConnectionID to, std::string_view endpoint, ReplyCallback callback, std::string body) {
  OutgoingRequest request{to, std::string(endpoint), std::move(body), std::move(callback)};
  // From a callback on the I/O thread: no lock, no wake-up of itself.
  if (state->loop.OnIoThread()) {
    state->loop.SubmitHere(request);
    return;
  }
  if (!state->inbox.Push(request)) state->workers.Post(failure(std::move(request.callback)));
}

RequestCounters KelnMQ::request_counters() const { return state->loop.Counters(); }

}  // namespace kelnmq
