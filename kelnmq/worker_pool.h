#pragma once
// The threads that run user callbacks (unless they run on the I/O thread).
// Jobs share one queue, so a callback that blocks holds only its own worker;
// sleeping workers are woken only when a job is there for them.
//
// Post may be called from any thread; Start and Stop by the client's owner
// only (they alone touch the thread list).

#include <deque>
#include <thread>
#include <vector>

#include "kelnmq/completion.h"
#include "kelnmq/log.h"
#include "util/mutex.h"

namespace kelnmq {

class WorkerPool {
 public:
  explicit WorkerPool(const Log& log) : log(log) {}
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Jobs posted before Start wait for it.
  void Start(unsigned count);
  void Post(Completion job) EXCLUDES(mutex);
  // Moves every job out of `jobs`, which is left empty.
  void Post(std::vector<Completion>& jobs) EXCLUDES(mutex);
  // Runs every job queued, including those that running jobs post meanwhile,
  // then joins the workers. Must not be called from a worker.
  void Stop() EXCLUDES(mutex);

 private:
  void Run() EXCLUDES(mutex);
  // Wakes as many sleepers as there are new jobs; call without the lock.
  void WakeFor(std::size_t jobs, std::size_t sleepers);

  const Log& log;
  util::Mutex mutex;
  util::CondVar wake;
  std::deque<Completion> queue GUARDED_BY(mutex);
  std::size_t idle GUARDED_BY(mutex) = 0;
  bool stopping GUARDED_BY(mutex) = false;
  std::vector<std::thread> threads;  // the owner's thread only
};

}  // namespace kelnmq
