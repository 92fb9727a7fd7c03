/*
 * Passes callers' connects and requests to an I/O loop that runs on its own thread once started.
 * Before that, connects run the loop directly on the calling thread, under the start mutex.
 * Afterwards orders travel through the inbox, and a connect's outcome returns through a future.
 * Shutdown closes the inbox, then ends the I/O thread, then the workers.
 */
#include "kelnmq/client.h"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace kelnmq {

Client::Client(Logger logger, LogLevel level)
    : log(std::move(logger), level),
      workers(log),
      loop(context, inbox, workers, log),
      workerCount(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {}

void Client::Start() {
  std::lock_guard lock(startMutex);
  if (started) {
    log.Write(LogLevel::warn, "start called again; ignored");
    return;
  }
  started = true;
  workers.Start(workerCount);
  io = std::thread([this] { loop.Run(); });
}

ConnectionID Client::Connect(address remote, ConnectSuccess onConnect, ConnectFailure onFailure,
                             std::chrono::milliseconds timeout) {
  // Counted up from zero, so the first id is 1.
  ConnectionID id(++lastConnection);
  ConnectOrder order{id, std::move(remote.endpoint), std::move(onConnect), std::move(onFailure), timeout, {}};
  std::future<OpenOutcome> opened = order.result.get_future();
  // Held while the loop is used directly, so that Start cannot launch the I/O thread meanwhile.
  std::unique_lock lock(startMutex);
  if (!started) {
    loop.Open(order);
  } else {
    lock.unlock();
    if (!inbox.Push(order)) {
      log.Write(LogLevel::warn, "connect to " + order.endpoint + " ignored: the client is stopping");
      return id;
    }
  }
  // Waits only for the I/O thread, never for the daemon.
  OpenOutcome outcome = opened.get();
  if (outcome.badEndpoint) throw std::invalid_argument(outcome.error);
  if (!outcome.error.empty()) throw std::runtime_error(outcome.error);
  return id;
}

void Client::Request(ConnectionID to, std::string_view endpoint, ReplyCallback callback, std::string body) {
  OutgoingRequest request{to, std::string(endpoint), std::move(body), std::move(callback)};
  if (!inbox.Push(request)) workers.Post(failure(std::move(request.callback)));
}

void Client::Shutdown() {
  // Copied out under the lock, which must be released before Start locks the same non-recursive
  // mutex.
  bool wasStarted;
  {
    std::lock_guard lock(startMutex);
    if (shutDown) return;
    shutDown = true;
    wasStarted = started;
  }
  // Even a client never started fails what was queued on its own threads.
  if (!wasStarted) Start();
  inbox.Close();
  // Joined before the workers stop, because the loop holds a reference to them.
  io.join();
  workers.Stop();
}

}  // namespace kelnmq
