#include "client_harness.h"

#include <poll.h>

#include <algorithm>

namespace kelnmq_test {

namespace {

constexpr std::chrono::milliseconds kTimerSlack{1};

}  // namespace

kelnmq::LoopDriver PollDriver::Driver() {
  // The three callbacks hold `this`, so the driver must outlive the client that was given them.
  // There is one wake-up time: a later request replaces the earlier one.
  return kelnmq::LoopDriver{
      [this](int fd) {
        ++watches;
        if (!watched.insert(fd).second) mismatched = true;
      },
      [this](int fd) {
        ++unwatches;
        if (watched.erase(fd) == 0) mismatched = true;
      },
      [this](std::chrono::milliseconds delay) { wakeAt = Clock::now() + delay; },
  };
}

void PollDriver::Step(std::chrono::milliseconds most) {
  Clock::time_point now = Clock::now();
  std::chrono::milliseconds wait = most;
  // Rounded down and kept between 0 and `most`. A wake-up 3.7 ms away with `most` at 5 waits 3 ms;
  // the 0.7 ms left is within the slack, so it is due. One already past waits 0.
  if (wakeAt) wait = std::clamp(std::chrono::floor<std::chrono::milliseconds>(*wakeAt - now), 0ms, most);
  // A copy, because a turn may watch or unwatch descriptors and so change `watched` while the loop
  // below is running.
  std::vector<pollfd> fds;
  for (int fd : watched) fds.push_back(pollfd{fd, POLLIN, 0});
  int ready = poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  // A loop's timer counts from a time cached at the start of its iteration,
  // so it may fire up to a millisecond early: so does this one.
  bool due = wakeAt && *wakeAt <= Clock::now() + kTimerSlack;
  // Cleared before any turn: the client may ask for its next wake-up during one, and clearing
  // afterwards would lose it.
  if (due) wakeAt.reset();
  if (!client || (ready <= 0 && !due)) return;
  // One turn for each thing that woke it, as a loop with a handle per
  // descriptor and a timer runs them.
  for (const pollfd& fd : fds) {
    if (!(fd.revents & POLLIN)) continue;
    ++turns;
    client->process(fd.fd);
  }
  if (due) {
    ++turns;
    // No descriptor became ready for this turn, hence -1 in place of one.
    client->process(-1);
  }
}

bool PollDriver::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  Clock::time_point end = Clock::now() + limit;
  // Short waits, so that conditions set by other threads (the daemon's) are seen soon.
  while (!done()) {
    if (Clock::now() > end) return false;
    Step(5ms);
  }
  return true;
}

void PollDriver::RunFor(std::chrono::milliseconds time) {
  Clock::time_point end = Clock::now() + time;
  while (Clock::now() < end)
    Step(std::min<std::chrono::milliseconds>(5ms, std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now())));
}

kelnmq::ReplyCallback Outcomes::For(std::size_t index) {
  return [state = state, index](kelnmq::Reply reply) {
    Outcome& slot = state->slots.at(index);
    if (slot.calls++ == 0) ++state->called;
    slot.success = reply.Ok();
    slot.parts.clear();
    slot.kind.reset();
    slot.reason.clear();
    if (reply.Ok()) {
      slot.parts = std::move(reply).Value();
    } else {
      slot.kind = reply.ErrorKind();
      slot.reason = reply.Error();
    }
    slot.thread = std::this_thread::get_id();
    slot.at = Clock::now();
  };
}

bool Outcomes::WaitAll(std::chrono::milliseconds limit) {
  return driver.RunUntil([this] { return AllCalled(); }, limit);
}

bool Outcomes::Wait(std::size_t index, std::chrono::milliseconds limit) {
  return driver.RunUntil([this, index] { return state->slots.at(index).calls > 0; }, limit);
}

kelnmq::Logger LogCapture::Logger() {
  return [this](kelnmq::LogLevel level, const char* file, int line, std::string message) {
    // Writes into this object, which must therefore outlive the client holding the logger.
    lines.push_back(LogLine{level, file, line, std::move(message)});
  };
}

int LogCapture::Count(kelnmq::LogLevel level, std::string_view text) const {
  int found = 0;
  for (const LogLine& line : lines)
    if (line.level == level && line.message.find(text) != std::string::npos) ++found;
  return found;
}

void ClientTest::StartClient(std::chrono::milliseconds requestTimeout, bool waitConnected,
                             std::chrono::milliseconds connectTimeout) {
  client = std::make_unique<kelnmq::KelnMQ>(logs.Logger(), kelnmq::LogLevel::debug, requestTimeout);
  client->set_max_message_bytes(maxMessageBytes);
  client->set_reconnect_wait(reconnectWait);
  if (sendQueueLimit > 0) client->set_send_queue_limit(sendQueueLimit);
  client->set_loop_driver(driver.Driver());
  driver.Drive(client.get());
  client->start();
  conn = client->connect_remote(
      endpoint, [this](kelnmq::ConnectionID, bool up) { ++(up ? connects : sessionsEnded); }, connectTimeout);
  if (waitConnected) {
    ASSERT_TRUE(Eventually([this] { return connects == 1; }));
  }
}

}  // namespace kelnmq_test
