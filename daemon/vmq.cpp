#include "daemon/vmq.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "kelnmq/kelnmq.h"
#include "util/print_line.h"
#include "uvw/poll.h"
#include "uvw/timer.h"

namespace {

// One line per library message: level, blank, file, ":", line, then the text
// directly.
kelnmq::Logger line_logger(std::function<void(std::string_view)> sink) {
  if (!sink) sink = [](std::string_view line) { util::print_line(stdout, std::string(line)); };
  return [sink = std::move(sink)](kelnmq::LogLevel level, const char* file, int line, std::string message) {
    std::ostringstream text;
    text << level << ' ' << file << ':' << line << message;
    sink(text.str());
  };
}

util::LinkCounters with_state(util::LinkCounters counters, bool connected) {
  counters.connected = connected;
  return counters;
}

}  // namespace

struct VMQ::Link {
  explicit Link(uvw::Loop& loop) : loop(loop) {}

  void Watch(int fd) {
    auto poll = loop.resource<uvw::PollHandle>(fd);
    if (!poll) {
      util::print_line(stderr, "daemon link: cannot watch descriptor " + std::to_string(fd));
      return;
    }
    poll->on<uvw::PollEvent>([this, fd](uvw::PollEvent&, uvw::PollHandle&) { Turn(fd); });
    poll->start(UV_READABLE);
    poll->unref();
    polls[fd] = std::move(poll);
  }

  void Unwatch(int fd) {
    auto found = polls.find(fd);
    if (found == polls.end()) return;
    found->second->close();
    polls.erase(found);
  }

  // The client must not be destroyed inside its own turn: a Close asked for
  // by a handler waits for the turn's end.
  // `woken`: the descriptor that turned readable, or -1 for the timer.
  void Turn(int woken) {
    turning = true;
    live->process(woken);
    turning = false;
    if (closeAfterTurn) Close();
  }
  void Close();

  // After Close: the handler runs on a later turn, as it would have.
  void FailLater(ReplyHandler handler) {
    auto later = loop.resource<uvw::TimerHandle>();
    if (!later) return;
    later->on<uvw::TimerEvent>([handler = std::move(handler)](uvw::TimerEvent&, uvw::TimerHandle& timer) {
      timer.close();
      handler(util::Fail(util::Kind::unavailable, "link closed"));
    });
    later->start(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  }

  uvw::Loop& loop;
  std::unique_ptr<kelnmq::KelnMQ> client;
  // The client while it is there, including while its destructor fails what
  // waits (whose handlers may ask again); null once closed.
  kelnmq::KelnMQ* live = nullptr;
  kelnmq::ConnectionID conn;
  std::map<int, std::shared_ptr<uvw::PollHandle>> polls;
  std::shared_ptr<uvw::TimerHandle> timer;
  util::LinkCounters closedCounters;  // what Counters says once closed
  bool turning = false;
  bool closeAfterTurn = false;
};

VMQ::VMQ(uvw::Loop& loop, std::string rpcurl, bool verbose, VMQOptions options) : link(std::make_unique<Link>(loop)) {
  Link& self = *link;
  self.client = std::make_unique<kelnmq::KelnMQ>(line_logger(std::move(options.logLine)), kelnmq::LogLevel::warn,
                                                 options.requestTimeout);
  self.live = self.client.get();
  if (verbose) self.client->log_level(kelnmq::LogLevel::debug);
  self.client->set_max_message_bytes(options.maxMessageBytes);
  self.client->set_receive_queue_limit(options.pipeMessages);
  self.client->set_reconnect_wait(options.awayWait);
  kelnmq::SessionChange onSession;
  if (options.onSession)
    onSession = [report = std::move(options.onSession)](kelnmq::ConnectionID, bool up) { report(up); };
  // Before any handle is made, so that a rejected endpoint leaves none open.
  self.conn = self.client->connect_remote(kelnmq::address(std::move(rpcurl)), std::move(onSession),
                                          kelnmq::REMOTE_CONNECT_TIMEOUT);
  self.timer = loop.resource<uvw::TimerHandle>();
  self.timer->on<uvw::TimerEvent>([&self](uvw::TimerEvent&, uvw::TimerHandle&) { self.Turn(-1); });
  self.timer->unref();
  self.client->set_loop_driver(kelnmq::LoopDriver{
      [&self](int fd) { self.Watch(fd); },
      [&self](int fd) { self.Unwatch(fd); },
      [&self](std::chrono::milliseconds delay) { self.timer->start(delay, std::chrono::milliseconds(0)); },
  });
  self.client->start();
}

VMQ::~VMQ() { Close(); }

void VMQ::Ask(std::string_view method, std::string body, ReplyHandler handler) {
  if (!link->live) {
    link->FailLater(std::move(handler));
    return;
  }
  link->live->request(link->conn, method, std::move(handler), std::move(body));
}

util::LinkCounters VMQ::Counters() const {
  if (!link->live) return link->closedCounters;
  return with_state(link->live->request_counters(), link->live->connected(link->conn));
}

void VMQ::Close() { link->Close(); }

void VMQ::Link::Close() {
  if (!client) return;
  if (turning) {
    closeAfterTurn = true;
    return;
  }
  closedCounters = with_state(client->request_counters(), false);
  // Runs the handlers of what waits, and unwatches (closes) every poll handle.
  client.reset();
  live = nullptr;
  for (auto& [fd, poll] : polls) poll->close();
  polls.clear();
  timer->close();
}
