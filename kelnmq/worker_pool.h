#pragma once
// The threads that run user callbacks. Jobs share one queue, so a callback
// that blocks holds only its own worker; sleeping workers are woken only when
// a job is there for them.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelnmq/kelnmq.h"
#include "kelnmq/log.h"

namespace kelnmq {

// A callback due to run, with what it is to be given.
struct Completion {
  ReplyCallback callback;
  bool success = false;
  std::vector<std::string> parts;
};

// A request's failure: `false`, no parts.
inline Completion failure(ReplyCallback callback) { return Completion{std::move(callback), false, {}}; }

class WorkerPool {
 public:
  explicit WorkerPool(const Log& log) : log(log) {}
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Jobs posted before Start wait for it.
  void Start(unsigned count);
  void Post(Completion job);
  // Moves every job out of `jobs`, which is left empty.
  void Post(std::vector<Completion>& jobs);
  // Runs every job queued, including those that running jobs post meanwhile,
  // then joins the workers. Must not be called from a worker.
  void Stop();

 private:
  void Run();
  void WakeFor(std::size_t jobs, std::unique_lock<std::mutex>& lock);

  const Log& log;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Completion> queue;
  unsigned idle = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace kelnmq
