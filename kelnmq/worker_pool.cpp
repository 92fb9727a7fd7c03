#include "kelnmq/worker_pool.h"

namespace kelnmq {

void WorkerPool::Start(unsigned count) {
  log.Write(LogLevel::debug, "starting " + std::to_string(count) + " worker threads");
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { Run(); });
}

void WorkerPool::Post(Completion job) {
  std::unique_lock lock(mutex);
  queue.push_back(std::move(job));
  WakeFor(1, lock);
}

void WorkerPool::Post(std::vector<Completion>& jobs) {
  if (jobs.empty()) return;
  std::unique_lock lock(mutex);
  for (Completion& job : jobs) queue.push_back(std::move(job));
  std::size_t count = jobs.size();
  jobs.clear();
  WakeFor(count, lock);
}

// Notifying outside the lock spares the woken worker from blocking on it at once.
void WorkerPool::WakeFor(std::size_t jobs, std::unique_lock<std::mutex>& lock) {
  std::size_t sleepers = idle;
  lock.unlock();
  if (jobs >= sleepers) {
    if (sleepers > 0) wake.notify_all();
    return;
  }
  for (std::size_t i = 0; i < jobs; ++i) wake.notify_one();
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
  if (!threads.empty()) log.Write(LogLevel::debug, "worker threads stopped");
  threads.clear();
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex);
  for (;;) {
    while (queue.empty()) {
      if (stopping) return;
      ++idle;
      wake.wait(lock);
      --idle;
    }
    Completion job = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (job.callback) job.callback(job.success, std::move(job.parts));
    // The job's closure is released here, outside the lock, as it may own user state.
    job = Completion{};
    lock.lock();
  }
}

}  // namespace kelnmq
