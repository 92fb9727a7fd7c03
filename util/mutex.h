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

// Waits on a Mutex the caller holds, which is named at each wait so that the
// analysis can check it is held (and, as the analysis sees it, stays held).
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& held) REQUIRES(held) {
    std::unique_lock<std::mutex> lock(held.mutex, std::adopt_lock);
    cv.wait(lock);
    lock.release();
  }
  void Signal() { cv.notify_one(); }
  void SignalAll() { cv.notify_all(); }

 private:
  std::condition_variable cv;
};

}  // namespace util
