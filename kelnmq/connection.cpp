#include "kelnmq/connection.h"

#include <cstring>
#include <stdexcept>

namespace kelnmq {

namespace {

// Replies read per turn, so that a flood of replies does not keep the loop
// from its other work (the rest is read on the next turn).
constexpr int kReadBatch = 512;
// Frames in one reply: kind, tag and the parts. The daemon's replies carry
// two parts; 64 leaves room for any method while a reply of many empty
// frames (each costs far more to hold than its bytes: a million took 338 MiB)
// ends the session at the 65th.
constexpr int kMaxReplyFrames = 64;
// After a disconnection ZeroMQ reports its first reconnection attempt at
// once, from the same I/O thread, microseconds after the disconnection.
// When it gives a session up instead (a message over ZMQ_MAXMSGSIZE, a peer
// that does not speak ZeroMQ) nothing follows: past this wait, the client
// makes the connection again itself. Every request waits for it, so it is
// short; a report later than this (a loaded machine) only makes the
// connection again needlessly and sends its requests again one at a time.
constexpr std::chrono::milliseconds kReconnectReportWait{50};
// ZeroMQ tries again after 100 ms, then doubles the pause up to this: a
// daemon that restarts in a second is found again within a quarter second
// of its return, while requests wait for it (an attempt costs a connect).
constexpr int kReconnectIntervalMs = 100;
constexpr int kReconnectIntervalMaxMs = 250;
// Time-outs are summed up in one line at most this often.
constexpr std::chrono::milliseconds kTimeOutSummaryInterval{1000};

constexpr int kMonitoredEvents = ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CONNECT_RETRIED;

std::string count_text(std::size_t count, const char* what) { return std::to_string(count) + " " + what; }

}  // namespace

Connection::Link::Link(const Context& context, const std::string& monitorName, const std::string& endpoint,
                       const ConnectionContext& shared)
    : dealer(context, ZMQ_DEALER),
      // A connection counts as made once the handshake is over: only then
      // does ZeroMQ take messages for it.
      monitor(context, dealer, monitorName, kMonitoredEvents) {
  // Unanswered requests live in the pending table, not in ZeroMQ's queues:
  // with IMMEDIATE a send fails at once while no daemon is attached.
  dealer.SetInt(ZMQ_IMMEDIATE, 1);
  dealer.SetInt(ZMQ_SNDHWM, shared.sendQueueLimit);
  dealer.SetInt(ZMQ_RCVHWM, shared.receiveQueueLimit);
  dealer.SetInt(ZMQ_RECONNECT_IVL, kReconnectIntervalMs);
  dealer.SetInt(ZMQ_RECONNECT_IVL_MAX, kReconnectIntervalMaxMs);
  // ZeroMQ checks each frame as its header arrives, before taking its body.
  if (shared.maxMessageBytes > 0) dealer.SetInt64(ZMQ_MAXMSGSIZE, static_cast<std::int64_t>(shared.maxMessageBytes));
  if (again_if_interrupted([&] { return zmq_connect(dealer.get(), endpoint.c_str()); }) != 0)
    throw std::invalid_argument("kelnmq: cannot connect to \"" + endpoint + "\": " + zmq_error_text());
}

Connection::Connection(const ConnectionContext& shared, ConnectOrder& order, Clock::time_point now)
    : shared(shared),
      log(shared.log),
      id(order.id),
      endpoint(std::move(order.endpoint)),
      onSession(std::move(order.onSession)),
      connectTimeout(order.timeout),
      connectDeadline(now + order.timeout),
      link(MakeLink()) {
  log.Write(LogLevel::debug, "connecting to " + endpoint);
}

std::unique_ptr<Connection::Link> Connection::MakeLink() {
  std::string name = "inproc://kelnmq-monitor-" + std::to_string(id.id()) + "-" + std::to_string(++linksMade);
  return std::make_unique<Link>(shared.context, name, endpoint, shared);
}

void Connection::Watch() {
  if (watching || !shared.driver.watch) return;
  watching = true;
  shared.driver.watch(link->dealerFd);
  shared.driver.watch(link->monitorFd);
}

void Connection::Unwatch() {
  if (!watching) return;
  watching = false;
  if (!shared.driver.unwatch) return;
  shared.driver.unwatch(link->dealerFd);
  shared.driver.unwatch(link->monitorFd);
}

void Connection::Submit(Request& request, Clock::time_point now, std::vector<Completion>& done) {
  if (state == State::away && awayUntil <= now) {
    log.Write(LogLevel::debug, "request to " + endpoint + " failed: not connected");
    done.push_back(failure(std::move(request.callback), Ending::not_connected));
    return;
  }
  backlog.Hold(std::move(request));
  if (state == State::connected) SendBacklog(done);
}

void Connection::SendBacklog(std::vector<Completion>& done) {
  Request next;
  while (state == State::connected && backlog.TakeNext(pending.Size(), next)) SendNow(next, done);
}

void Connection::SendNow(Request& request, std::vector<Completion>& done) {
  std::uint64_t tag = pending.NextTag();
  repliesDue = true;
  if (Send(request, tag)) {
    if (++request.sends > 1)
      shared.tally.CountResent();
    else
      shared.tally.CountSent();
    pending.Add(std::move(request));
    return;
  }
  const std::string why = zmq_error_text();
  // ZeroMQ drops a session before its monitor's report is read: the report
  // is there already, and the request waits for the next session.
  ReadEvents(Clock::now(), done);
  if (state != State::connected) {
    backlog.PutBack(std::move(request));
    return;
  }
  log.Write(LogLevel::debug, "request to " + endpoint + " failed: cannot queue it: " + why);
  done.push_back(failure(std::move(request.callback), Ending::not_connected));
}

bool Connection::Send(const Request& request, std::uint64_t tag) {
  void* socket = link->dealer.get();
  if (!send_frame(socket, request.method, true)) return false;
  // Once ZeroMQ has taken a message's first frame it takes the rest.
  return send_frame(socket, encode_tag(tag), true) && send_frame(socket, request.body, false);
}

void Connection::Woken(int fd) {
  if (fd == link->dealerFd) repliesDue = true;
  if (fd == link->monitorFd) eventsDue = true;
}

void Connection::Read(Clock::time_point now, std::vector<Completion>& done) {
  // Events first: a disconnection takes what is on the wire before replies are read.
  if (eventsDue) {
    eventsDue = false;
    ReadEvents(now, done);
  }
  if (repliesDue) {
    repliesDue = false;
    // A reply over a bound makes the link again, which asks for a read of
    // the new one.
    if (ReadReplies(now, done)) repliesDue = true;
  }
  // A reply may have freed the wire for the next request sent again.
  if (state == State::connected) SendBacklog(done);
}

// Reads whole messages: the first two frames as texts, the rest as parts.
// ZeroMQ delivers a message's frames together, so once the first is read
// the rest are already here.
bool Connection::ReadReplies(Clock::time_point now, std::vector<Completion>& done) {
  void* socket = link->dealer.get();
  std::string kind, tag;
  Frame frame;
  for (int i = 0; i < kReadBatch; ++i) {
    if (!frame.Receive(socket, ZMQ_DONTWAIT)) return false;
    kind.assign(frame.View());
    tag.clear();
    std::vector<std::string> parts;
    std::size_t bytes = kind.size();
    int frames = 1;
    while (frame.More() && frame.Receive(socket, 0)) {
      bytes += frame.View().size();
      // Known before any bound is checked, so that an oversized reply names its request.
      if (++frames == 2) tag.assign(frame.View());
      if (frames > kMaxReplyFrames) {
        DropOversize(tag, "of more than " + std::to_string(kMaxReplyFrames) + " frames", now, done);
        return false;
      }
      if (shared.maxMessageBytes > 0 && bytes > shared.maxMessageBytes) {
        DropOversize(tag, "of more than " + std::to_string(shared.maxMessageBytes) + " bytes", now, done);
        return false;
      }
      if (frames == 2) {
        // Replies mostly carry two parts (status and body): one allocation for both.
        if (frame.More()) parts.reserve(2);
      } else {
        parts.emplace_back(frame.View());
      }
    }
    if (frames < 2)
      log.Write(LogLevel::debug, "dropped a message of one frame from " + endpoint);
    else
      HandleReply(kind, tag, parts, done);
  }
  return true;
}

void Connection::HandleReply(std::string_view kind, std::string_view tag, std::vector<std::string>& parts,
                             std::vector<Completion>& done) {
  bool isReply = kind == "REPLY";
  if (!isReply && kind != "ERROR") {
    log.Write(LogLevel::debug, "dropped a message of unknown kind from " + endpoint);
    return;
  }
  Request request;
  if (!pending.Take(decode_tag(tag), request)) {
    log.Write(LogLevel::debug, "dropped a message from " + endpoint + " for no waiting request");
    return;
  }
  if (isReply) {
    done.push_back(reply(std::move(request.callback), std::move(parts)));
    return;
  }
  if (log.Enabled(LogLevel::debug))
    log.Write(LogLevel::debug, "request refused by " + endpoint + (parts.empty() ? "" : ": " + parts.front()));
  done.push_back(failure(std::move(request.callback), Ending::refused));
}

void Connection::ReadEvents(Clock::time_point now, std::vector<Completion>& done) {
  Frame head, where;
  while (head.Receive(link->monitor.get(), ZMQ_DONTWAIT)) {
    bool more = head.More();
    std::string_view bytes = head.View();
    std::uint16_t event = 0;
    if (bytes.size() >= sizeof event) std::memcpy(&event, bytes.data(), sizeof event);
    // The second frame (the peer's address) is not needed.
    if (more) where.Receive(link->monitor.get(), 0);
    if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) Connected(now, done);
    if (event == ZMQ_EVENT_DISCONNECTED) Disconnected(now, done);
    if (event == ZMQ_EVENT_CONNECT_RETRIED && reconnectCheck) {
      // ZeroMQ is making the session again by itself: the daemon went away
      // and took the replies with it.
      reconnectCheck.reset();
      Settle(SessionEnd::replies_lost, done);
    }
  }
}

void Connection::Connected(Clock::time_point now, std::vector<Completion>& done) {
  if (state == State::connected) return;
  // Back before ZeroMQ said it would try: the daemon went away meanwhile.
  if (reconnectCheck) {
    reconnectCheck.reset();
    Settle(SessionEnd::replies_lost, done);
  }
  const State was = state;
  state = State::connected;
  Report(true, done);
  if (was == State::away) {
    shared.tally.CountReconnection();
    log.Write(LogLevel::warn, "reconnected to " + endpoint +
                                  (backlog.Empty() ? "" : "; " + count_text(backlog.Size(), "requests waited")));
  } else {
    log.Write(LogLevel::info, "connected to " + endpoint);
  }
  // Those whose time ran out while they waited go no further.
  std::size_t before = done.size();
  backlog.Expire(now, done);
  CountTimeOuts(done.size() - before, now);
  SendBacklog(done);
}

void Connection::Disconnected(Clock::time_point now, std::vector<Completion>& done) {
  if (state != State::connected) return;
  log.Write(LogLevel::warn, "lost the connection to " + endpoint + "; " +
                                count_text(pending.Size(), "requests on the wire to send again"));
  unsettled = pending.TakeAll();
  reconnectCheck = now + kReconnectReportWait;
  SessionDown(now, done);
}

void Connection::SessionDown(Clock::time_point now, std::vector<Completion>& done) {
  state = State::away;
  awayUntil = now + shared.reconnectWait;
  Report(false, done);
}

void Connection::Settle(SessionEnd how, std::vector<Completion>& done) {
  const std::string reason = shared.maxMessageBytes > 0
                                 ? "reply of more than " + std::to_string(shared.maxMessageBytes) + " bytes"
                                 : std::string("reply that ended the session twice");
  std::vector<Request> ended;
  ended.swap(unsettled);
  backlog.SessionEnded(std::move(ended), how, reason, done);
}

void Connection::Report(bool up, std::vector<Completion>& done) {
  if (!onSession) return;
  done.push_back(
      Completion{[callback = onSession, id = id, up](Reply) { callback(id, up); }, Ending::connection_event, {}, {}});
}

// The reply is never handed over: the session goes, and with it whatever
// ZeroMQ still holds of it. Its request is known by its tag and fails alone;
// the others are sent again.
void Connection::DropOversize(std::string_view tag, const std::string& what, Clock::time_point now,
                              std::vector<Completion>& done) {
  shared.tally.CountOversize();
  Request culprit;
  const bool named = pending.Take(decode_tag(tag), culprit);
  if (named) done.push_back(failure(std::move(culprit.callback), Ending::too_large, "reply " + what));
  log.Write(LogLevel::warn, "dropped a reply from " + endpoint + " " + what + "; " +
                                count_text(pending.Size(), "requests to send again") + ", connecting again");
  unsettled = pending.TakeAll();
  Settle(named ? SessionEnd::replies_lost : SessionEnd::given_up, done);
  SessionDown(now, done);
  Remake();
}

void Connection::Remake() {
  reconnectCheck.reset();
  bool wasWatching = watching;
  Unwatch();
  link.reset();
  link = MakeLink();
  WokenAll();
  if (wasWatching) Watch();
}

void Connection::CheckReconnecting(Clock::time_point now, std::vector<Completion>& done) {
  // A report that is there already, only not read yet, is not taken for a
  // session given up.
  ReadEvents(now, done);
  if (!reconnectCheck || *reconnectCheck > now) return;
  // The session ended for good, most often on a message over the size
  // bound: ZeroMQ checks it before taking the message, and says no more.
  shared.tally.CountOversize();
  log.Write(LogLevel::warn, "the session with " + endpoint +
                                " ended without reconnecting (a reply over the size bound?); connecting again");
  Settle(SessionEnd::given_up, done);
  Remake();
}

void Connection::Expire(Clock::time_point now, std::vector<Completion>& done) {
  std::size_t before = done.size();
  pending.Expire(now, done);
  backlog.Expire(now, done);
  if (state == State::connecting && connectDeadline <= now) GiveUpConnecting(now, done);
  for (std::size_t i = before; i < done.size(); ++i)
    if (done[i].ending == Ending::time_out) CountTimeOuts(1, now);
  if (reconnectCheck && *reconnectCheck <= now) CheckReconnecting(now, done);
  if (state == State::away && awayUntil <= now && !backlog.Empty()) {
    log.Write(LogLevel::warn, "no session with " + endpoint + " within " +
                                  std::to_string(shared.reconnectWait.count()) + " ms; failing " +
                                  count_text(backlog.Size(), "waiting requests"));
    backlog.FailAll(done, Ending::not_connected, "no connection to the daemon within the wait");
  }
  if (summaryAt && *summaryAt <= now) {
    // Worded to start with a letter: the line number comes right before it.
    log.Write(LogLevel::warn,
              "timed out in the last second: " + std::to_string(timeOutsToReport) + " requests to " + endpoint);
    summaryAt.reset();
    timeOutsToReport = 0;
  }
  // A request that ran out of time may have freed the wire.
  if (state == State::connected) SendBacklog(done);
}

void Connection::CountTimeOuts(std::size_t count, Clock::time_point now) {
  if (count == 0) return;
  if (!summaryAt) summaryAt = now + kTimeOutSummaryInterval;
  timeOutsToReport += count;
}

// ZeroMQ keeps trying: a later connection is taken up like a reconnection.
// The connect time-out was the wait: from now on requests fail at once.
void Connection::GiveUpConnecting(Clock::time_point now, std::vector<Completion>& done) {
  state = State::away;
  awayUntil = now;
  log.Write(LogLevel::warn, "could not connect to " + endpoint + " within " + std::to_string(connectTimeout.count()) +
                                " ms; still trying");
  backlog.FailAll(done, Ending::time_out, "no connection to the daemon within the connect time-out");
  // No session came up within the connect time-out: told as one that ended.
  Report(false, done);
}

void Connection::FailAll(std::vector<Completion>& done, Ending why) {
  pending.FailAll(done, why);
  for (Request& request : unsettled) done.push_back(failure(std::move(request.callback), why));
  unsettled.clear();
  backlog.FailAll(done, why);
}

std::optional<Clock::time_point> Connection::NextDeadline() const {
  std::optional<Clock::time_point> next = pending.NextDeadline();
  auto consider = [&next](std::optional<Clock::time_point> at) {
    if (at && (!next || *at < *next)) next = at;
  };
  consider(backlog.NextDeadline());
  if (state == State::connecting) consider(connectDeadline);
  if (state == State::away && !backlog.Empty()) consider(awayUntil);
  consider(reconnectCheck);
  consider(summaryAt);
  return next;
}

}  // namespace kelnmq
