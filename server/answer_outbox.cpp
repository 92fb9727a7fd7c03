#include "server/answer_outbox.h"

AnswerOutbox::AnswerOutbox(uvw::Loop& loop, Deliver deliver)
    : deliver_(std::move(deliver)), wakeup_(loop.resource<uvw::AsyncHandle>()) {
  wakeup_->on<uvw::AsyncEvent>([this](uvw::AsyncEvent&, uvw::AsyncHandle&) { drain(); });
}

void AnswerOutbox::post(std::shared_ptr<uvw::TCPHandle> connection, std::string answer) {
  {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(std::move(connection), std::move(answer));
  }
  wakeup_->send();
}

void AnswerOutbox::drain() {
  // Wake-ups coalesce: take everything that is there.
  std::vector<std::pair<std::shared_ptr<uvw::TCPHandle>, std::string>> ready;
  {
    std::lock_guard lock(mutex_);
    ready.swap(pending_);
  }
  for (auto& [connection, answer] : ready) deliver_(std::move(connection), std::move(answer));
}
