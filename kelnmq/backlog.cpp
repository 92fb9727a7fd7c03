#include "kelnmq/backlog.h"

namespace kelnmq {

void Backlog::SessionEnded(std::vector<Request> onWire, SessionEnd how, const std::string& tooLargeReason,
                           std::vector<Completion>& done) {
  // Alone on the wire while looking for a culprit: it is the culprit.
  if (how == SessionEnd::given_up && oneAtATime && onWire.size() == 1) {
    done.push_back(failure(std::move(onWire.front().callback), Ending::too_large, tooLargeReason));
    return;
  }
  // Those still to send again are younger than those that were on the wire
  // (sent again first), so they go after them, keeping the deadline order.
  std::deque<Request> kept;
  for (Request& request : onWire) {
    if (request.sends >= 2)
      done.push_back(failure(std::move(request.callback), Ending::lost_twice));
    else
      kept.push_back(std::move(request));
  }
  for (Request& request : again) kept.push_back(std::move(request));
  again.swap(kept);
  if (how == SessionEnd::given_up && !again.empty()) oneAtATime = true;
}

bool Backlog::TakeNext(std::size_t onWire, Request& next) {
  // The last one sent again may still be the culprit: the others wait for its reply.
  if (oneAtATime && onWire > 0) return false;
  if (oneAtATime && again.empty()) oneAtATime = false;
  std::deque<Request>& from = again.empty() ? fresh : again;
  if (from.empty()) return false;
  next = std::move(from.front());
  from.pop_front();
  return true;
}

void Backlog::Expire(Clock::time_point now, std::vector<Completion>& done) {
  for (std::deque<Request>* queue : {&again, &fresh}) {
    while (!queue->empty() && queue->front().deadline <= now) {
      done.push_back(failure(std::move(queue->front().callback), Ending::time_out));
      queue->pop_front();
    }
  }
}

void Backlog::FailAll(std::vector<Completion>& done, Ending why, const std::string& reason) {
  for (std::deque<Request>* queue : {&again, &fresh}) {
    for (Request& request : *queue) done.push_back(failure(std::move(request.callback), why, reason));
    queue->clear();
  }
  oneAtATime = false;
}

std::optional<Clock::time_point> Backlog::NextDeadline() const {
  std::optional<Clock::time_point> next;
  if (!again.empty()) next = again.front().deadline;
  if (!fresh.empty() && (!next || fresh.front().deadline < *next)) next = fresh.front().deadline;
  return next;
}

}  // namespace kelnmq
