#include "kelnmq/io_loop.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

namespace kelnmq {

namespace {

// The loop whose Run is on this thread's stack, if any.
thread_local const IoLoop* runningLoop = nullptr;

}  // namespace

void IoLoop::Open(ConnectOrder& order) {
  try {
    connections.push_back(std::make_unique<Connection>(context, order, log, tally, Clock::now()));
    order.opened.set_value(util::Result<>());
  } catch (const std::invalid_argument& error) {
    order.opened.set_value(util::Fail(error.what()));
  } catch (...) {
    // ZeroMQ out of sockets or memory: no expected outcome, so it reaches the
    // caller as the exception it is.
    order.opened.set_exception(std::current_exception());
  }
}

bool IoLoop::OnIoThread() const { return runningLoop == this; }

void IoLoop::SubmitHere(OutgoingRequest& request) { Submit(request, Deadline(Clock::now())); }

void IoLoop::Run() {
  runningLoop = this;
  log.Write(LogLevel::debug, "I/O thread started");
  for (;;) {
    BuildPollItems();
    if (zmq_poll(items.data(), static_cast<int>(items.size()), PollTimeout(Clock::now())) < 0) {
      if (zmq_errno() == EINTR) continue;
      log.Write(LogLevel::error, "polling failed, stopping: " + zmq_error_text());
      break;
    }
    Clock::time_point now = Clock::now();
    ReadSockets(now);
    if ((items[0].revents & ZMQ_POLLIN) && !TakeInbox(now)) break;
    for (auto& connection : connections) connection->Expire(now, done);
    Deliver();
  }
  Shutdown();
  log.Write(LogLevel::debug, "I/O thread stopped");
  runningLoop = nullptr;
}

// Item 0 is the inbox, then each connection's DEALER and monitor.
void IoLoop::BuildPollItems() {
  items.resize(1 + 2 * connections.size());
  items[0] = zmq_pollitem_t{nullptr, inbox.Fd(), ZMQ_POLLIN, 0};
  for (std::size_t i = 0; i < connections.size(); ++i) {
    items[1 + 2 * i] = zmq_pollitem_t{connections[i]->Dealer(), 0, ZMQ_POLLIN, 0};
    items[2 + 2 * i] = zmq_pollitem_t{connections[i]->Monitor(), 0, ZMQ_POLLIN, 0};
  }
}

long IoLoop::PollTimeout(Clock::time_point now) const {
  // Ended while the last callbacks ran: deliver those without waiting.
  if (!done.empty()) return 0;
  std::optional<Clock::time_point> next;
  for (const auto& connection : connections) {
    std::optional<Clock::time_point> at = connection->NextDeadline();
    if (at && (!next || *at < *next)) next = at;
  }
  if (!next) return -1;
  if (*next <= now) return 0;
  // Rounded up, so that the loop never wakes just before a deadline. Capped
  // at what zmq_poll's long holds (32 bits on armhf): a far deadline would
  // wrap, and waking early only costs one more turn of the loop.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<long>(std::min<decltype(wait)>(wait, std::numeric_limits<long>::max()));
}

void IoLoop::ReadSockets(Clock::time_point now) {
  for (std::size_t i = 0; i < connections.size(); ++i) {
    // Events first: a disconnection fails what waits before replies are read.
    if (items[2 + 2 * i].revents & ZMQ_POLLIN) connections[i]->ReadEvents(now, done);
    if (items[1 + 2 * i].revents & ZMQ_POLLIN) connections[i]->ReadReplies(done);
  }
}

// False once the inbox is closed; the batch's requests are then failed.
bool IoLoop::TakeInbox(Clock::time_point now) {
  inbox.Take(batch);
  for (ConnectOrder& order : batch.connects) {
    if (batch.closed)
      order.opened.set_value(util::Result<>());
    else
      Open(order);
  }
  Clock::time_point deadline = Deadline(now);
  for (OutgoingRequest& request : batch.requests) {
    if (batch.closed)
      done.push_back(failure(std::move(request.callback)));
    else
      Submit(request, deadline);
  }
  batch.connects.clear();
  batch.requests.clear();
  return !batch.closed;
}

Clock::time_point IoLoop::Deadline(Clock::time_point now) const {
  return now + std::chrono::milliseconds(requestTimeoutMs.load(std::memory_order_relaxed));
}

void IoLoop::Submit(OutgoingRequest& request, Clock::time_point deadline) {
  for (auto& connection : connections) {
    if (connection->Id() == request.to) {
      connection->Submit(request, deadline, done);
      return;
    }
  }
  log.Write(LogLevel::debug, "request to an unknown connection failed");
  done.push_back(failure(std::move(request.callback)));
}

void IoLoop::Deliver() {
  tally.CountEnded(done);
  if (!callbacksOnIoThread) {
    workers.Post(done);
    return;
  }
  // Requests these callbacks make are sent at once (SubmitHere); what ends
  // meanwhile waits in `done` for the next turn.
  delivering.swap(done);
  for (Completion& job : delivering) {
    if (job.callback) job.callback(job.success, std::move(job.parts));
  }
  delivering.clear();
}

// What fails here is not counted: the counters stop with the client.
void IoLoop::Shutdown() {
  inbox.Close();
  TakeInbox(Clock::now());
  for (auto& connection : connections) connection->FailAll(done);
  workers.Post(done);
  connections.clear();
}

}  // namespace kelnmq
