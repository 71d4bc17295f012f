#pragma once

#include <mutex>

#include "platform/core/thread_annotations.h"

namespace velarion::core {

// A plain mutex that the thread-safety analysis knows about. Platform state that is not a
// waitable object is guarded by one of these; waitable objects use their clock's lock.
//
// In a replayed run of the clock (ClockSchedule::Replay) the holder of a taken lock may be a
// registered thread that waits for its turn; a registered thread that finds the lock taken then
// hands the turn on until the lock is free, where blocking would stop the run.
class VEL_CAPABILITY("mutex") Lock {
 public:
  enum class Contention {
    YieldTurn,  // wait as above
    Block,      // the host mutex's own wait: for a lock never held across a hand-over
  };
  Lock() = default;
  explicit Lock(Contention contention) : contention_(contention) {}

  void lock() VEL_ACQUIRE() {
    if (!mutex_.try_lock()) LockContended();
  }
  void unlock() VEL_RELEASE() { mutex_.unlock(); }
  bool try_lock() VEL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // The host mutex, for condition-variable waits; taken directly it waits as Block does.
  std::mutex& native() { return mutex_; }

 private:
  void LockContended();  // with the clock's schedule, in clock_replay.cc

  std::mutex mutex_;
  const Contention contention_ = Contention::YieldTurn;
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
