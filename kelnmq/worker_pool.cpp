#include "kelnmq/worker_pool.h"

#include <string>

namespace kelnmq {

void WorkerPool::Start(unsigned count) {
  log.Write(LogLevel::debug, "starting " + std::to_string(count) + " worker threads");
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { Run(); });
}

void WorkerPool::Post(Completion job) {
  std::size_t sleepers;
  {
    util::MutexLock lock(mutex);
    queue.push_back(std::move(job));
    sleepers = idle;
  }
  WakeFor(1, sleepers);
}

void WorkerPool::Post(std::vector<Completion>& jobs) {
  if (jobs.empty()) return;
  std::size_t count = jobs.size(), sleepers;
  {
    util::MutexLock lock(mutex);
    for (Completion& job : jobs) queue.push_back(std::move(job));
    sleepers = idle;
  }
  jobs.clear();
  WakeFor(count, sleepers);
}

// Notifying outside the lock spares the woken worker from blocking on it at once.
void WorkerPool::WakeFor(std::size_t jobs, std::size_t sleepers) {
  if (jobs >= sleepers) {
    if (sleepers > 0) wake.SignalAll();
    return;
  }
  for (std::size_t i = 0; i < jobs; ++i) wake.Signal();
}

void WorkerPool::Stop() {
  {
    util::MutexLock lock(mutex);
    stopping = true;
  }
  wake.SignalAll();
  for (std::thread& thread : threads) thread.join();
  if (!threads.empty()) log.Write(LogLevel::debug, "worker threads stopped");
  threads.clear();
}

void WorkerPool::Run() {
  for (;;) {
    Completion job;
    {
      util::MutexLock lock(mutex);
      while (queue.empty()) {
        if (stopping) return;
        ++idle;
        wake.Wait(mutex);
        --idle;
      }
      job = std::move(queue.front());
      queue.pop_front();
    }
    // Outside the lock: the callback may post, and its closure, released at
    // the end of this turn, may own user state.
    if (job.callback) job.callback(job.success, std::move(job.parts));
  }
}

}  // namespace kelnmq
