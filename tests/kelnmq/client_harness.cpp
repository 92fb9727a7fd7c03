#include "client_harness.h"

namespace kelnmq_test {

kelnmq::ReplyCallback Outcomes::For(std::size_t index) {
  return [state = state, index](bool success, std::vector<std::string> parts) {
    Clock::time_point at = Clock::now();
    std::lock_guard lock(state->mutex);
    Outcome& slot = state->slots.at(index);
    if (slot.calls++ == 0) ++state->called;
    slot.success = success;
    slot.parts = std::move(parts);
    slot.thread = std::this_thread::get_id();
    slot.at = at;
    state->changed.notify_all();
  };
}

bool Outcomes::WaitAll(std::chrono::milliseconds limit) {
  std::unique_lock lock(state->mutex);
  return state->changed.wait_for(lock, limit, [this] { return state->called == state->slots.size(); });
}

bool Outcomes::Wait(std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(state->mutex);
  return state->changed.wait_for(lock, limit, [this, index] { return state->slots.at(index).calls > 0; });
}

Outcome Outcomes::Get(std::size_t index) {
  std::lock_guard lock(state->mutex);
  return state->slots.at(index);
}

kelnmq::Logger LogCapture::Logger() {
  return [this](kelnmq::LogLevel level, const char* file, int line, std::string message) {
    std::lock_guard lock(mutex);
    lines.push_back(LogLine{level, file, line, std::move(message)});
    changed.notify_all();
  };
}

bool LogCapture::Has(kelnmq::LogLevel level, std::string_view text) { return WaitFor(level, text, 0ms); }

bool LogCapture::WaitFor(kelnmq::LogLevel level, std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [&] {
    for (const LogLine& line : lines)
      if (line.level == level && line.message.find(text) != std::string::npos) return true;
    return false;
  });
}

std::vector<LogLine> LogCapture::Lines() {
  std::lock_guard lock(mutex);
  return lines;
}

void ClientTest::StartClient(std::chrono::milliseconds requestTimeout, bool waitConnected,
                             std::chrono::milliseconds connectTimeout) {
  client = std::make_unique<kelnmq::KelnMQ>(logs.Logger(), kelnmq::LogLevel::debug);
  client->set_request_timeout(requestTimeout);
  client->run_callbacks_on_io_thread(callbacksOnIoThread);
  client->start();
  conn = client->connect_remote(
      endpoint, [this](kelnmq::ConnectionID) { ++connects; },
      [this](kelnmq::ConnectionID, std::string_view) { ++failures; }, kelnmq::AuthLevel::none, connectTimeout);
  if (waitConnected) {
    ASSERT_TRUE(eventually([this] { return connects.load() == 1; }));
  }
}

}  // namespace kelnmq_test
