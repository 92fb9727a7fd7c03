#include "kelnmq/pump.h"

#include <algorithm>

namespace kelnmq {

void Pump::Start() {
  started = true;
  for (auto& connection : connections) connection->Watch();
  // What came before the start (connection events, failures) is taken up now.
  WakeBy(Clock::now(), Clock::now());
}

void Pump::Open(ConnectOrder& order) {
  Clock::time_point now = Clock::now();
  connections.push_back(std::make_unique<Connection>(shared, order, now));
  if (!started) return;
  connections.back()->Watch();
  WakeBy(now, now);
}

Connection* Pump::Find(ConnectionID id) const {
  for (const auto& connection : connections)
    if (connection->Id() == id) return connection.get();
  return nullptr;
}

bool Pump::Connected(ConnectionID id) const {
  const Connection* connection = Find(id);
  return connection && connection->Connected();
}

void Pump::Submit(Request& request) {
  Clock::time_point now = Clock::now();
  if (stopping) {
    done.push_back(failure(std::move(request.callback), Ending::shutdown));
    return;
  }
  request.deadline = now + requestTimeout;
  queued.push_back(std::move(request));
  WakeBy(now, now);
}

void Pump::SendQueued(Clock::time_point now) {
  sending.swap(queued);
  for (Request& request : sending) {
    Connection* connection = Find(request.to);
    if (!connection) {
      log.Write(LogLevel::debug, "request to an unknown connection failed");
      done.push_back(failure(std::move(request.callback), Ending::not_connected));
      continue;
    }
    connection->Submit(request, now, done);
  }
  sending.clear();
}

void Pump::Process(int woken) {
  if (!started || stopping) return;
  Clock::time_point now = Clock::now();
  // Whatever called this turn, the wake-up asked for is taken as spent: a
  // loop's timer may fire a little before its time by this clock, and
  // WakeForNext asks again for whatever is still to come.
  wakeAsked.reset();
  SendQueued(now);
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (woken == kAnyWake)
      connections[i]->WokenAll();
    else
      connections[i]->Woken(woken);
    connections[i]->Read(now, done);
  }
  for (std::size_t i = 0; i < connections.size(); ++i) connections[i]->Expire(now, done);
  Deliver();
  // What the callbacks asked goes out now, together, not a turn later. A
  // send may have taken in what ZeroMQ had to say, and the descriptor will
  // not tell again: each connection sent to is marked to be read next turn.
  SendQueued(Clock::now());
  WakeForNext(Clock::now());
}

void Pump::Deliver() {
  tally.CountEnded(done);
  // Requests these callbacks make are queued, and sent once they have all
  // run; what ends meanwhile waits in `done` for the next turn.
  delivering.swap(done);
  for (Completion& job : delivering) {
    if (job.callback) job.callback(outcome_of(job));
  }
  delivering.clear();
}

void Pump::WakeForNext(Clock::time_point now) {
  bool soon = !done.empty();
  std::optional<Clock::time_point> next;
  for (const auto& connection : connections) {
    if (connection->ReadDue()) soon = true;
    std::optional<Clock::time_point> at = connection->NextDeadline();
    if (at && (!next || *at < *next)) next = at;
  }
  if (soon) next = now;
  if (next) WakeBy(*next, now);
}

void Pump::WakeBy(Clock::time_point at, Clock::time_point now) {
  if (!started || stopping) return;
  if (wakeAsked && *wakeAsked <= at) return;
  wakeAsked = std::max(at, now);
  if (!driver.wake_after) return;
  // Rounded up, so that the turn never comes just before a deadline.
  driver.wake_after(std::chrono::ceil<std::chrono::milliseconds>(*wakeAsked - now));
}

// What fails here is not counted: the counters stop with the client. The
// callbacks may make requests, which fail in the next round.
void Pump::Shutdown() {
  stopping = true;
  for (Request& request : queued) done.push_back(failure(std::move(request.callback), Ending::shutdown));
  queued.clear();
  for (;;) {
    for (auto& connection : connections) connection->FailAll(done, Ending::shutdown);
    if (done.empty()) break;
    delivering.swap(done);
    for (Completion& job : delivering) {
      if (job.callback && job.ending != Ending::connection_event) job.callback(outcome_of(job));
    }
    delivering.clear();
  }
  connections.clear();
}

}  // namespace kelnmq
