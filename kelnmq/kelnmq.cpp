#include "kelnmq/kelnmq.h"

#include "kelnmq/client.h"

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

KelnMQ::KelnMQ(std::string, std::string, bool, PubkeyLookup, Logger logger, LogLevel level)
    : client(std::make_unique<Client>(std::move(logger), level)) {}

KelnMQ::KelnMQ(Logger logger, LogLevel level)
    : KelnMQ("", "", false, [](std::string_view) { return std::string(); }, std::move(logger), level) {}

// The client is shut down before it is freed: callbacks run by the shutdown
// may still make requests through this object.
KelnMQ::~KelnMQ() { client->Shutdown(); }

void KelnMQ::log_level(LogLevel level) { client->SetLogLevel(level); }

void KelnMQ::set_request_timeout(std::chrono::milliseconds timeout) { client->SetRequestTimeout(timeout); }

void KelnMQ::set_worker_threads(unsigned count) { client->SetWorkerThreads(count); }
void KelnMQ::run_callbacks_on_io_thread(bool on) { client->SetInlineCallbacks(on); }

void KelnMQ::start() { client->Start(); }

ConnectionID KelnMQ::connect_remote(address remote, ConnectSuccess on_connect, ConnectFailure on_failure, AuthLevel,
                                    std::chrono::milliseconds timeout) {
  return client->Connect(std::move(remote), std::move(on_connect), std::move(on_failure), timeout);
}

void KelnMQ::request(ConnectionID to, std::string_view endpoint, ReplyCallback callback, std::string body) {
  client->Request(to, endpoint, std::move(callback), std::move(body));
}

}  // namespace kelnmq
