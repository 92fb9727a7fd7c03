#include "kelnmq/connection.h"

#include <cstring>
#include <stdexcept>

namespace kelnmq {

namespace {

// Replies read per turn, so that a flood of replies does not keep the loop
// from its other work (the rest is read on the next turn).
constexpr int kReadBatch = 512;
// Replies ZeroMQ may queue for us, as many as requests may be queued the
// other way: a bound on what a daemon flooding us can make us hold there.
constexpr int kHighWaterMark = kDefaultSendQueueLimit;
// Frames in one reply: kind, tag and the parts. The daemon's replies carry
// two parts; 64 leaves room for any endpoint while a reply of many empty
// frames (each costs far more to hold than its bytes: a million took 338 MiB)
// ends the session at the 65th.
constexpr int kMaxReplyFrames = 64;
// After a disconnection ZeroMQ reports its first reconnection attempt at
// once, from the same I/O thread. When it gives a session up instead (a
// message over ZMQ_MAXMSGSIZE, a peer that does not speak ZeroMQ) nothing
// follows: past this wait, the client makes the connection again itself.
constexpr std::chrono::milliseconds kReconnectReportWait{250};
// Time-outs are summed up in one line at most this often.
constexpr std::chrono::milliseconds kTimeOutSummaryInterval{1000};

constexpr int kMonitoredEvents = ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CONNECT_RETRIED;

}  // namespace

Connection::Link::Link(const Context& context, const std::string& monitorName, const std::string& endpoint,
                       std::size_t maxMessageBytes, int sendQueueLimit)
    : dealer(context, ZMQ_DEALER),
      // A connection counts as made once the handshake is over: only then
      // does ZeroMQ take messages for it.
      monitor(context, dealer, monitorName, kMonitoredEvents) {
  // Unanswered requests live in the pending table, not in ZeroMQ's queues:
  // with IMMEDIATE a send fails at once while no daemon is attached.
  dealer.SetInt(ZMQ_IMMEDIATE, 1);
  dealer.SetInt(ZMQ_SNDHWM, sendQueueLimit);
  dealer.SetInt(ZMQ_RCVHWM, kHighWaterMark);
  dealer.SetInt(ZMQ_RECONNECT_IVL, 100);
  dealer.SetInt(ZMQ_RECONNECT_IVL_MAX, 1000);
  // ZeroMQ checks each frame as its header arrives, before taking its body.
  if (maxMessageBytes > 0) dealer.SetInt64(ZMQ_MAXMSGSIZE, static_cast<std::int64_t>(maxMessageBytes));
  if (again_if_interrupted([&] { return zmq_connect(dealer.get(), endpoint.c_str()); }) != 0)
    throw std::invalid_argument("kelnmq: cannot connect to \"" + endpoint + "\": " + zmq_error_text());
}

Connection::Connection(const ConnectionContext& shared, ConnectOrder& order, Clock::time_point now)
    : shared(shared),
      log(shared.log),
      id(order.id),
      endpoint(std::move(order.endpoint)),
      onConnect(std::move(order.onConnect)),
      onFailure(std::move(order.onFailure)),
      connectTimeout(order.timeout),
      connectDeadline(now + order.timeout),
      link(MakeLink()) {
  log.Write(LogLevel::debug, "connecting to " + endpoint);
}

std::unique_ptr<Connection::Link> Connection::MakeLink() {
  std::string name = "inproc://kelnmq-monitor-" + std::to_string(id.id()) + "-" + std::to_string(++linksMade);
  return std::make_unique<Link>(shared.context, name, endpoint, shared.maxMessageBytes, shared.sendQueueLimit);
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

void Connection::Submit(OutgoingRequest& request, Clock::time_point deadline, std::vector<Completion>& done) {
  switch (state) {
    case State::connected:
      SendNow(request, deadline, done);
      break;
    case State::connecting:
      held.push_back(Held{std::move(request), deadline});
      break;
    case State::disconnected:
      log.Write(LogLevel::debug, "request to " + endpoint + " failed: not connected");
      done.push_back(failure(std::move(request.callback), Ending::not_connected));
      break;
  }
}

void Connection::SendNow(OutgoingRequest& request, Clock::time_point deadline, std::vector<Completion>& done) {
  std::uint64_t tag = pending.NextTag();
  repliesDue = true;
  if (Send(request, tag)) {
    shared.tally.CountSent();
    pending.Add(std::move(request.callback), deadline);
    return;
  }
  log.Write(LogLevel::debug, "request to " + endpoint + " failed: cannot queue it: " + zmq_error_text());
  done.push_back(failure(std::move(request.callback), Ending::not_connected));
}

bool Connection::Send(OutgoingRequest& request, std::uint64_t tag) {
  void* socket = link->dealer.get();
  if (!send_frame(socket, request.endpoint, true)) return false;
  // Once ZeroMQ has taken a message's first frame it takes the rest.
  return send_frame(socket, encode_tag(tag), true) && send_frame(socket, request.body, false);
}

void Connection::Woken(int fd) {
  if (fd == link->dealerFd) repliesDue = true;
  if (fd == link->monitorFd) eventsDue = true;
}

void Connection::Read(Clock::time_point now, std::vector<Completion>& done) {
  // Events first: a disconnection fails what waits before replies are read.
  if (eventsDue) {
    eventsDue = false;
    ReadEvents(now, done);
  }
  if (repliesDue) {
    repliesDue = false;
    // A reply over a bound makes the link again, which asks for a read of
    // the new one.
    if (ReadReplies(done)) repliesDue = true;
  }
}

// Reads whole messages: the first two frames as texts, the rest as parts.
// ZeroMQ delivers a message's frames together, so once the first is read
// the rest are already here.
bool Connection::ReadReplies(std::vector<Completion>& done) {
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
      if (++frames > kMaxReplyFrames) {
        DropOversize("of more than " + std::to_string(kMaxReplyFrames) + " frames", done);
        return false;
      }
      if (shared.maxMessageBytes > 0 && bytes > shared.maxMessageBytes) {
        DropOversize("of more than " + std::to_string(shared.maxMessageBytes) + " bytes", done);
        return false;
      }
      if (frames == 2) {
        tag.assign(frame.View());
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
  ReplyCallback callback;
  if (!pending.Take(decode_tag(tag), callback)) {
    log.Write(LogLevel::debug, "dropped a message from " + endpoint + " for no waiting request");
    return;
  }
  if (isReply) {
    done.push_back(reply(std::move(callback), std::move(parts)));
    return;
  }
  if (log.Enabled(LogLevel::debug))
    log.Write(LogLevel::debug, "request refused by " + endpoint + (parts.empty() ? "" : ": " + parts.front()));
  done.push_back(failure(std::move(callback), Ending::refused));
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
    if (event == ZMQ_EVENT_CONNECT_RETRIED) reconnectCheck.reset();
  }
}

void Connection::Connected(Clock::time_point now, std::vector<Completion>& done) {
  State was = state;
  state = State::connected;
  reconnectCheck.reset();
  if (was == State::connected) return;
  if (was == State::disconnected) {
    shared.tally.CountReconnection();
    log.Write(LogLevel::warn, "reconnected to " + endpoint);
    return;
  }
  log.Write(LogLevel::info, "connected to " + endpoint);
  if (onConnect)
    done.push_back(Completion{[callback = std::move(onConnect), id = id](bool, std::vector<std::string>) { callback(id); },
                              true, {}, Ending::connection_event});
  for (Held& waiting : held) {
    if (waiting.deadline <= now) {
      done.push_back(failure(std::move(waiting.request.callback), Ending::time_out));
      CountTimeOuts(1, now);
    } else {
      SendNow(waiting.request, waiting.deadline, done);
    }
  }
  held.clear();
}

void Connection::Disconnected(Clock::time_point now, std::vector<Completion>& done) {
  if (state != State::connected) return;
  state = State::disconnected;
  reconnectCheck = now + kReconnectReportWait;
  log.Write(LogLevel::warn, "lost the connection to " + endpoint + "; failing " + std::to_string(pending.Size()) +
                                " waiting requests");
  pending.FailAll(done, Ending::not_connected);
}

// The reply is never handed over: the session goes, and with it whatever
// ZeroMQ still holds of it.
void Connection::DropOversize(const std::string& what, std::vector<Completion>& done) {
  shared.tally.CountOversize();
  log.Write(LogLevel::warn, "dropped a reply from " + endpoint + " " + what + "; failing " +
                                std::to_string(pending.Size()) + " waiting requests and connecting again");
  Remake(done);
}

void Connection::Remake(std::vector<Completion>& done) {
  pending.FailAll(done, Ending::not_connected);
  if (state == State::connected) state = State::disconnected;
  reconnectCheck.reset();
  bool wasWatching = watching;
  Unwatch();
  link.reset();
  link = MakeLink();
  WokenAll();
  if (wasWatching) Watch();
}

void Connection::Expire(Clock::time_point now, std::vector<Completion>& done) {
  std::size_t before = done.size();
  pending.Expire(now, done);
  while (!held.empty() && held.front().deadline <= now) {
    done.push_back(failure(std::move(held.front().request.callback), Ending::time_out));
    held.pop_front();
  }
  if (state == State::connecting && connectDeadline <= now) GiveUpConnecting(done);
  for (std::size_t i = before; i < done.size(); ++i)
    if (done[i].ending == Ending::time_out) CountTimeOuts(1, now);
  if (reconnectCheck && *reconnectCheck <= now) {
    // The session ended for good, most often on a message over the size
    // bound: ZeroMQ checks it before taking the message, and says no more.
    shared.tally.CountOversize();
    log.Write(LogLevel::warn, "the session with " + endpoint +
                                  " ended without reconnecting (a reply over the size bound?); connecting again");
    Remake(done);
  }
  if (summaryAt && *summaryAt <= now) {
    // Worded to start with a letter: the line number comes right before it.
    log.Write(LogLevel::warn, "timed out in the last second: " + std::to_string(timeOutsToReport) + " requests to " +
                                  endpoint);
    summaryAt.reset();
    timeOutsToReport = 0;
  }
}

void Connection::CountTimeOuts(std::size_t count, Clock::time_point now) {
  if (count == 0) return;
  if (!summaryAt) summaryAt = now + kTimeOutSummaryInterval;
  timeOutsToReport += count;
}

// ZeroMQ keeps trying: a later connection is taken up like a reconnection.
void Connection::GiveUpConnecting(std::vector<Completion>& done) {
  state = State::disconnected;
  log.Write(LogLevel::warn, "could not connect to " + endpoint + " within " + std::to_string(connectTimeout.count()) +
                                " ms; still trying");
  for (Held& waiting : held) done.push_back(failure(std::move(waiting.request.callback), Ending::time_out));
  held.clear();
  if (onFailure)
    done.push_back(Completion{[callback = std::move(onFailure), id = id](bool, std::vector<std::string>) {
                                callback(id, "connect timed out");
                              },
                              false, {}, Ending::connection_event});
}

void Connection::FailAll(std::vector<Completion>& done, Ending why) {
  pending.FailAll(done, why);
  for (Held& waiting : held) done.push_back(failure(std::move(waiting.request.callback), why));
  held.clear();
}

std::optional<Clock::time_point> Connection::NextDeadline() const {
  std::optional<Clock::time_point> next = pending.NextDeadline();
  auto consider = [&next](std::optional<Clock::time_point> at) {
    if (at && (!next || *at < *next)) next = at;
  };
  if (!held.empty()) consider(held.front().deadline);
  if (state == State::connecting) consider(connectDeadline);
  consider(reconnectCheck);
  consider(summaryAt);
  return next;
}

}  // namespace kelnmq
