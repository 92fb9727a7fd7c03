#pragma once
// Hands finished answers from the messaging library's threads to the loop
// thread, which alone may touch connections: a locked queue and one wake-up.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/answer_composer.h"
#include "util/mutex.h"
#include "uvw/uvw.h"

// One answer on its way to its connection.
struct FinishedAnswer {
  std::shared_ptr<uvw::TCPHandle> connection;
  std::string text;
  AnswerOutcome outcome = AnswerOutcome::records;  // for the operator's counters
  bool otherFormAsked = false;  // the name's other form was looked up too
  bool otherFormShown = false;  // and the answer is about it
};

class AnswerOutbox {
 public:
  using Deliver = std::function<void(FinishedAnswer)>;

  // Loop thread. `deliver` runs there, once per posted answer, until Close.
  AnswerOutbox(uvw::Loop& loop, Deliver deliver);
  AnswerOutbox(const AnswerOutbox&) = delete;
  AnswerOutbox& operator=(const AnswerOutbox&) = delete;
  // Loop thread. Closes as Close does: once it returns nothing calls into
  // the outbox again, whatever other threads still post.
  ~AnswerOutbox();

  // Any thread. The connection reference travels with the answer, so the
  // last reference held off the loop thread is given up here. After Close
  // the answer is dropped.
  void Post(FinishedAnswer answer);

  // Loop thread. Stops deliveries and closes the wake-up handle (its close
  // completes when the loop next runs); answers not yet delivered are dropped.
  void Close();

 private:
  void Drain();

  Deliver deliver;
  util::Mutex mutex;
  bool closed GUARDED_BY(mutex) = false;
  std::vector<FinishedAnswer> pending GUARDED_BY(mutex);
  // Sent to only under `mutex` while not closed, so that no send can follow
  // the close. Set once, in the constructor.
  std::shared_ptr<uvw::AsyncHandle> wakeup;
};
