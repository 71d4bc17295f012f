#pragma once

#include <mutex>

#include "platform/core/thread_annotations.h"

namespace velarion::core {

// A plain mutex that the thread-safety analysis knows about. Platform state that is not a
// waitable object is guarded by one of these; waitable objects use their clock's lock.
class VEL_CAPABILITY("mutex") Lock {
 public:
  void lock() VEL_ACQUIRE() { mutex_.lock(); }
  void unlock() VEL_RELEASE() { mutex_.unlock(); }
  bool try_lock() VEL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

class VEL_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Lock& lock) VEL_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() VEL_RELEASE() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

// A scoped lock that can be released and taken again, and waited on with a condition variable.
class VEL_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Lock& lock) VEL_ACQUIRE(lock) : guard_(lock.native()) {}
  ~UniqueLock() VEL_RELEASE() {}
  void unlock() VEL_RELEASE() { guard_.unlock(); }
  void lock() VEL_ACQUIRE() { guard_.lock(); }
  std::unique_lock<std::mutex>& native() { return guard_; }

 private:
  std::unique_lock<std::mutex> guard_;
};

}  // namespace velarion::core
