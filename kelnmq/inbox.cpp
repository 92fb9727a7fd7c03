#include "kelnmq/inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kelnmq {

Inbox::Inbox() : eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (eventFd < 0) throw std::runtime_error(std::string("kelnmq: cannot create an eventfd: ") + std::strerror(errno));
}

Inbox::~Inbox() { close(eventFd); }

// Signalled after the lock is released, so that the woken I/O thread does
// not block on it at once.
template <typename Item>
bool Inbox::PushTo(Item& item) {
  bool wasEmpty;
  {
    util::MutexLock lock(mutex);
    if (closed) return false;
    wasEmpty = Empty();
    QueueOf(item).push_back(std::move(item));
  }
  if (wasEmpty) Signal();
  return true;
}

bool Inbox::Push(OutgoingRequest& request) { return PushTo(request); }

bool Inbox::Push(ConnectOrder& order) { return PushTo(order); }

void Inbox::Close() {
  bool wasEmpty;
  {
    util::MutexLock lock(mutex);
    if (closed) return;
    wasEmpty = Empty();
    closed = true;
  }
  if (wasEmpty) Signal();
}

// The counter is read before the queue is swapped out: a signal that comes
// after the read belongs to work that the swap either takes now or leaves
// for the next wake-up, so none is lost.
void Inbox::Take(InboxBatch& batch) {
  std::uint64_t count;
  while (read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  util::MutexLock lock(mutex);
  batch.requests.swap(requests);
  batch.connects.swap(connects);
  batch.closed = closed;
}

void Inbox::Signal() {
  std::uint64_t one = 1;
  while (write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace kelnmq
