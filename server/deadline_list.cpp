#include "server/deadline_list.h"

DeadlineList::DeadlineList(uvw::Loop& loop, std::chrono::milliseconds delay, Expire onExpire)
    : loop(loop), delay(delay), onExpire(std::move(onExpire)), timer(loop.resource<uvw::TimerHandle>()) {
  timer->on<uvw::TimerEvent>([this](uvw::TimerEvent&, uvw::TimerHandle&) { OnTimer(); });
  // Deadlines alone never keep the loop running.
  timer->unref();
}

DeadlineList::~DeadlineList() { timer->close(); }

DeadlineList::Entry DeadlineList::Add(ClientConnection& connection) {
  const bool wasEmpty = items.empty();
  const auto entry = items.insert(items.end(), {loop.now() + delay.count(), &connection});
  if (wasEmpty) Arm();
  return entry;
}

void DeadlineList::Remove(Entry entry) {
  items.erase(entry);
  // An empty list leaves the timer to fire once for nothing: cheaper than
  // stopping and restarting it for every connection.
}

void DeadlineList::Arm() {
  if (timer->closing()) return;
  const std::uint64_t now = loop.now();
  const std::uint64_t due = items.front().due;
  timer->start(std::chrono::milliseconds(due > now ? due - now : 0), std::chrono::milliseconds(0));
}

void DeadlineList::OnTimer() {
  const std::uint64_t now = loop.now();
  while (!items.empty() && items.front().due <= now) {
    ClientConnection& connection = *items.front().connection;
    items.pop_front();
    onExpire(connection);
  }
  if (!items.empty()) Arm();
}
