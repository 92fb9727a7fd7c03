#pragma once
// Hands finished answers from the messaging library's threads to the loop
// thread, which alone may touch connections: a locked queue and one wake-up.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "uvw/uvw.h"

class AnswerOutbox {
 public:
  using Deliver = std::function<void(std::shared_ptr<uvw::TCPHandle>, std::string)>;

  // Built on the loop thread. `deliver` runs there, once per posted answer.
  AnswerOutbox(uvw::Loop& loop, Deliver deliver);
  AnswerOutbox(const AnswerOutbox&) = delete;
  AnswerOutbox& operator=(const AnswerOutbox&) = delete;

  // Any thread. The connection reference travels with the answer, so the
  // last reference held off the loop thread is given up here.
  void post(std::shared_ptr<uvw::TCPHandle> connection, std::string answer);

 private:
  void drain();

  Deliver deliver_;
  std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<uvw::TCPHandle>, std::string>> pending_;
  std::shared_ptr<uvw::AsyncHandle> wakeup_;
};
