#pragma once
// std::mutex with the annotations clang's thread-safety analysis reads, and
// the scoped lock that goes with it. A member written `GUARDED_BY(mutex)` may
// then be touched only while `util::MutexLock lock(mutex);` is in scope.

#include <condition_variable>
#include <mutex>

#include "util/thread_annotations.h"

namespace util {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex.lock(); }
  void Unlock() RELEASE() { mutex.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : mutex(m) { mutex.Lock(); }
  ~MutexLock() RELEASE() { mutex.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex;
};

// Waits on a Mutex the caller holds (annotated as still held throughout).
class CondVar {
 public:
  explicit CondVar(Mutex& m) : mutex(m) {}
  void Wait() REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
    cv.wait(lock);
    lock.release();
  }
  void Signal() { cv.notify_one(); }
  void SignalAll() { cv.notify_all(); }

 private:
  Mutex& mutex;
  std::condition_variable cv;
};

}  // namespace util
