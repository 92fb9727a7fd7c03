#include "server/answer_outbox.h"

AnswerOutbox::AnswerOutbox(uvw::Loop& loop, Deliver deliver)
    : deliver(std::move(deliver)), wakeup(loop.resource<uvw::AsyncHandle>()) {
  // libuv calls no handler of a handle once its close has begun, so `this`
  // is never used after Close.
  wakeup->on<uvw::AsyncEvent>([this](uvw::AsyncEvent&, uvw::AsyncHandle&) { Drain(); });
}

AnswerOutbox::~AnswerOutbox() { Close(); }

void AnswerOutbox::Post(FinishedAnswer answer) {
  util::MutexLock lock(mutex);
  // Dropped once closed: the server is stopping and has closed every
  // connection, and an open handle holds itself, so this is never the
  // reference that frees one still open.
  if (closed) return;
  pending.push_back(std::move(answer));
  wakeup->send();
}

void AnswerOutbox::Close() {
  std::vector<FinishedAnswer> dropped;
  {
    util::MutexLock lock(mutex);
    if (closed) return;
    closed = true;
    dropped.swap(pending);
  }
  wakeup->close();
}

void AnswerOutbox::Drain() {
  // Wake-ups coalesce: take everything that is there.
  std::vector<FinishedAnswer> ready;
  {
    util::MutexLock lock(mutex);
    ready.swap(pending);
  }
  for (FinishedAnswer& answer : ready) deliver(std::move(answer));
}
