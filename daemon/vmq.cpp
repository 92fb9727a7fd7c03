#include "daemon/vmq.h"

#include <cstdio>
#include <sstream>
#include <utility>

#include "kelnmq/kelnmq.h"
#include "util/mutex.h"
#include "util/print_line.h"

namespace {

// One line per library message: level, blank, file, ":", line, then the text
// directly.
void log_to_stdout(kelnmq::LogLevel level, const char* file, int line, std::string message) {
  std::ostringstream text;
  text << level << ' ' << file << ':' << line << message;
  util::print_line(stdout, text.str());
}

struct Reply {
  VMQ::Handler handler;
  bool success;
  std::vector<std::string> parts;
};

}  // namespace

// Replies arrive on the library's I/O thread and cross to the loop through
// a locked queue and one wake-up.
struct VMQ::State {
  util::Mutex mutex;
  bool closed GUARDED_BY(mutex) = false;
  std::vector<Reply> ready GUARDED_BY(mutex);
  std::shared_ptr<uvw::AsyncHandle> wakeup;
  std::unique_ptr<kelnmq::KelnMQ> client;
  kelnmq::ConnectionID conn;

  void Post(Reply reply) {
    util::MutexLock lock(mutex);
    if (closed) return;
    ready.push_back(std::move(reply));
    wakeup->send();
  }

  void Drain() {
    std::vector<Reply> taken;
    {
      util::MutexLock lock(mutex);
      taken.swap(ready);
    }
    for (Reply& reply : taken) reply.handler(reply.success, std::move(reply.parts));
  }
};

VMQ::VMQ(uvw::Loop& loop, std::string rpcurl, bool verbose) : state(std::make_shared<State>()) {
  state->client = std::make_unique<kelnmq::KelnMQ>(log_to_stdout, kelnmq::LogLevel::warn);
  if (verbose) state->client->log_level(kelnmq::LogLevel::debug);
  state->client->run_callbacks_on_io_thread(true);
  state->client->start();
  state->conn = state->client->connect_remote(kelnmq::address(rpcurl), nullptr, nullptr, kelnmq::AuthLevel::none,
                                              kelnmq::REMOTE_CONNECT_TIMEOUT);
  state->wakeup = loop.resource<uvw::AsyncHandle>();
  state->wakeup->on<uvw::AsyncEvent>([raw = state.get()](uvw::AsyncEvent&, uvw::AsyncHandle&) { raw->Drain(); });
}

VMQ::~VMQ() { Close(); }

void VMQ::Ask(std::string_view endpoint, std::string body, Handler handler) {
  state->client->request(
      state->conn, endpoint,
      [state = state, handler = std::move(handler)](bool success, std::vector<std::string> parts) mutable {
        state->Post({std::move(handler), success, std::move(parts)});
      },
      std::move(body));
}

VMQ::RequestCounts VMQ::Counters() const {
  const kelnmq::RequestCounters counters = state->client->request_counters();
  return {counters.sent, counters.failed, counters.timedOut};
}

void VMQ::Close() {
  std::vector<Reply> dropped;
  {
    util::MutexLock lock(state->mutex);
    if (state->closed) return;
    state->closed = true;
    dropped.swap(state->ready);
  }
  state->wakeup->close();
  state->client.reset();
}
