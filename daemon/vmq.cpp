#include "daemon/vmq.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "kelnmq/kelnmq.h"
#include "util/print_line.h"
#include "uvw/poll.h"
#include "uvw/timer.h"

namespace {

// What a reply carries besides its body: the kind, the tag and the status
// part, a few dozen bytes; the rest is room for what a daemon may add.
constexpr std::size_t kReplyFramingBytes = 4096;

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
      handler(util::Fail(util::Kind::unavailable, "the daemon link is closed"));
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
  DaemonCounters closedCounters;  // what Counters says once closed
  bool turning = false;
  bool closeAfterTurn = false;
};

VMQ::VMQ(uvw::Loop& loop, std::string rpcurl, bool verbose, VMQOptions options)
    : link(std::make_unique<Link>(loop)) {
  Link& self = *link;
  self.client = std::make_unique<kelnmq::KelnMQ>(line_logger(std::move(options.logLine)), kelnmq::LogLevel::warn);
  self.live = self.client.get();
  if (verbose) self.client->log_level(kelnmq::LogLevel::debug);
  self.client->set_request_timeout(options.requestTimeout);
  if (options.maxReplyBytes > 0) self.client->set_max_message_bytes(options.maxReplyBytes + kReplyFramingBytes);
  // Before any handle is made, so that a rejected endpoint leaves none open.
  self.conn = self.client->connect_remote(kelnmq::address(std::move(rpcurl)), nullptr, nullptr,
                                          kelnmq::AuthLevel::none, kelnmq::REMOTE_CONNECT_TIMEOUT);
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

void VMQ::Ask(std::string_view endpoint, std::string body, ReplyHandler handler) {
  if (!link->live) {
    link->FailLater(std::move(handler));
    return;
  }
  link->live->request(
      link->conn, endpoint,
      [handler = std::move(handler)](bool success, std::vector<std::string> parts) {
        if (success)
          handler(std::move(parts));
        else
          handler(util::Fail(util::Kind::unavailable, "the daemon did not answer"));
      },
      std::move(body));
}

DaemonCounters VMQ::Counters() const {
  if (!link->live) return link->closedCounters;
  const kelnmq::RequestCounters c = link->live->request_counters();
  return DaemonCounters{c.sent, c.failed, c.refused, c.timedOut, c.notConnected,
                        link->live->connected(link->conn), c.reconnections, c.oversizeReplies};
}

void VMQ::Close() { link->Close(); }

void VMQ::Link::Close() {
  if (!client) return;
  if (turning) {
    closeAfterTurn = true;
    return;
  }
  const kelnmq::RequestCounters c = client->request_counters();
  closedCounters = DaemonCounters{c.sent, c.failed, c.refused, c.timedOut, c.notConnected,
                                  false, c.reconnections, c.oversizeReplies};
  // Runs the handlers of what waits, and unwatches (closes) every poll handle.
  client.reset();
  live = nullptr;
  for (auto& [fd, poll] : polls) poll->close();
  polls.clear();
  timer->close();
}
