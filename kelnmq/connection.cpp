#include "kelnmq/connection.h"

#include <cstring>
#include <stdexcept>

namespace kelnmq {

namespace {

// Replies read per wake-up, so that a flood of replies does not keep the
// loop from sending and from its time-outs.
constexpr int kReadBatch = 512;
// Messages ZeroMQ may queue each way: far above what the server keeps in
// flight (one or two requests per open client), so that it never refuses a
// send in normal use, yet a bound on what a daemon flooding us can make us
// hold in ZeroMQ's queues.
constexpr int kHighWaterMark = 100000;

// Reads one whole message: its first two frames as texts, the rest as
// parts. False when no message is there.
bool receive_message(void* socket, std::string& kind, std::string& tag, std::vector<std::string>& parts,
                     int& frames) {
  Frame frame;
  if (!frame.Receive(socket, ZMQ_DONTWAIT)) return false;
  kind.assign(frame.View());
  tag.clear();
  frames = 1;
  // ZeroMQ delivers a message's frames together, so the rest are already here.
  while (frame.More() && frame.Receive(socket, 0)) {
    if (++frames == 2) {
      tag.assign(frame.View());
      // Replies mostly carry two parts (status and body): one allocation for both.
      if (frame.More()) parts.reserve(2);
    } else {
      parts.emplace_back(frame.View());
    }
  }
  return true;
}

}  // namespace

Connection::Connection(const Context& context, ConnectOrder& order, const Log& log, RequestTally& tally,
                       Clock::time_point now)
    : log(log),
      tally(tally),
      id(order.id),
      endpoint(std::move(order.endpoint)),
      onConnect(std::move(order.onConnect)),
      onFailure(std::move(order.onFailure)),
      connectTimeout(order.timeout),
      connectDeadline(now + order.timeout),
      dealer(context, ZMQ_DEALER),
      // A connection counts as made once the handshake is over: only then
      // does ZeroMQ take messages for it.
      monitor(context, dealer, "inproc://kelnmq-monitor-" + std::to_string(id.id()),
              ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED) {
  // Unanswered requests live in the pending table, not in ZeroMQ's queues:
  // with IMMEDIATE a send fails at once while no daemon is attached.
  dealer.SetInt(ZMQ_IMMEDIATE, 1);
  dealer.SetInt(ZMQ_SNDHWM, kHighWaterMark);
  dealer.SetInt(ZMQ_RCVHWM, kHighWaterMark);
  dealer.SetInt(ZMQ_RECONNECT_IVL, 100);
  dealer.SetInt(ZMQ_RECONNECT_IVL_MAX, 1000);
  if (zmq_connect(dealer.get(), endpoint.c_str()) != 0)
    throw std::invalid_argument("kelnmq: cannot connect to \"" + endpoint + "\": " + zmq_error_text());
  log.Write(LogLevel::debug, "connecting to " + endpoint);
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
      done.push_back(failure(std::move(request.callback)));
      break;
  }
}

void Connection::SendNow(OutgoingRequest& request, Clock::time_point deadline, std::vector<Completion>& done) {
  std::uint64_t tag = pending.NextTag();
  if (Send(request, tag)) {
    tally.CountSent();
    pending.Add(std::move(request.callback), deadline);
    return;
  }
  log.Write(LogLevel::debug, "request to " + endpoint + " failed: cannot queue it: " + zmq_error_text());
  done.push_back(failure(std::move(request.callback)));
}

bool Connection::Send(OutgoingRequest& request, std::uint64_t tag) {
  void* socket = dealer.get();
  if (!send_frame(socket, request.endpoint, true)) return false;
  // Once ZeroMQ has taken a message's first frame it takes the rest.
  return send_frame(socket, encode_tag(tag), true) && send_frame(socket, request.body, false);
}

void Connection::ReadReplies(std::vector<Completion>& done) {
  std::string kind, tag;
  for (int i = 0; i < kReadBatch; ++i) {
    std::vector<std::string> parts;
    int frames = 0;
    if (!receive_message(dealer.get(), kind, tag, parts, frames)) return;
    if (frames < 2)
      log.Write(LogLevel::debug, "dropped a message of one frame from " + endpoint);
    else
      HandleReply(kind, tag, parts, done);
  }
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
  done.push_back(failure(std::move(callback)));
}

void Connection::ReadEvents(Clock::time_point now, std::vector<Completion>& done) {
  Frame head, where;
  while (head.Receive(monitor.get(), ZMQ_DONTWAIT)) {
    bool more = head.More();
    std::string_view bytes = head.View();
    std::uint16_t event = 0;
    if (bytes.size() >= sizeof event) std::memcpy(&event, bytes.data(), sizeof event);
    // The second frame (the peer's address) is not needed.
    if (more) where.Receive(monitor.get(), 0);
    if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) Connected(now, done);
    if (event == ZMQ_EVENT_DISCONNECTED) Disconnected(done);
  }
}

void Connection::Connected(Clock::time_point now, std::vector<Completion>& done) {
  State was = state;
  state = State::connected;
  if (was == State::connected) return;
  if (was == State::disconnected) {
    log.Write(LogLevel::info, "reconnected to " + endpoint);
    return;
  }
  log.Write(LogLevel::info, "connected to " + endpoint);
  if (onConnect)
    done.push_back(Completion{[callback = std::move(onConnect), id = id](bool, std::vector<std::string>) { callback(id); },
                              true, {}, Ending::connection_event});
  for (Held& waiting : held) {
    if (waiting.deadline <= now)
      done.push_back(time_out(std::move(waiting.request.callback)));
    else
      SendNow(waiting.request, waiting.deadline, done);
  }
  held.clear();
}

void Connection::Disconnected(std::vector<Completion>& done) {
  if (state != State::connected) return;
  state = State::disconnected;
  log.Write(LogLevel::warn, "lost the connection to " + endpoint + "; failing " + std::to_string(pending.Size()) +
                                " waiting requests");
  pending.FailAll(done);
}

void Connection::Expire(Clock::time_point now, std::vector<Completion>& done) {
  pending.Expire(now, done);
  while (!held.empty() && held.front().deadline <= now) {
    done.push_back(time_out(std::move(held.front().request.callback)));
    held.pop_front();
  }
  if (state == State::connecting && connectDeadline <= now) GiveUpConnecting(done);
}

// ZeroMQ keeps trying: a later connection is taken up like a reconnection.
void Connection::GiveUpConnecting(std::vector<Completion>& done) {
  state = State::disconnected;
  log.Write(LogLevel::warn, "could not connect to " + endpoint + " within " + std::to_string(connectTimeout.count()) +
                                " ms; still trying");
  for (Held& waiting : held) done.push_back(time_out(std::move(waiting.request.callback)));
  held.clear();
  if (onFailure)
    done.push_back(Completion{[callback = std::move(onFailure), id = id](bool, std::vector<std::string>) {
                                callback(id, "connect timed out");
                              },
                              false, {}, Ending::connection_event});
}

void Connection::FailAll(std::vector<Completion>& done) {
  pending.FailAll(done);
  for (Held& waiting : held) done.push_back(failure(std::move(waiting.request.callback)));
  held.clear();
}

std::optional<Clock::time_point> Connection::NextDeadline() const {
  std::optional<Clock::time_point> next = pending.NextDeadline();
  auto consider = [&next](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  if (!held.empty()) consider(held.front().deadline);
  if (state == State::connecting) consider(connectDeadline);
  return next;
}

}  // namespace kelnmq
