#include "server/deadline_list.h"

DeadlineList::DeadlineList(uvw::Loop& loop, std::chrono::milliseconds delay, Expire on_expire)
    : loop_(loop), delay_(delay), on_expire_(std::move(on_expire)),
      timer_(loop.resource<uvw::TimerHandle>()) {
  timer_->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { expire(); });
  // Deadlines alone never keep the loop running.
  timer_->unref();
}

DeadlineList::~DeadlineList() { timer_->close(); }

DeadlineList::Entry DeadlineList::add(uvw::TCPHandle& connection) {
  const bool was_empty = items_.empty();
  const auto entry = items_.insert(items_.end(), {loop_.now() + delay_.count(), &connection});
  if (was_empty) arm();
  return entry;
}

void DeadlineList::remove(Entry entry) {
  items_.erase(entry);
  // An empty list leaves the timer to fire once for nothing: cheaper than
  // stopping and restarting it for every connection.
}

void DeadlineList::arm() {
  const std::uint64_t now = loop_.now();
  const std::uint64_t due = items_.front().due;
  timer_->start(std::chrono::milliseconds(due > now ? due - now : 0), std::chrono::milliseconds(0));
}

void DeadlineList::expire() {
  const std::uint64_t now = loop_.now();
  while (!items_.empty() && items_.front().due <= now) {
    uvw::TCPHandle& connection = *items_.front().connection;
    items_.pop_front();
    on_expire_(connection);
  }
  if (!items_.empty()) arm();
}
