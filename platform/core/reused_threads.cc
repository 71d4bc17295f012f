#include "platform/core/reused_threads.h"

#include <utility>

namespace velarion::core {

ReusedThreads::~ReusedThreads() {
  UniqueLock guard(lock_);
  stopping_ = true;
  jobs_.clear();
  changed_.notify_all();
  while (!threads_.empty()) changed_.wait(guard.native());
  Threads ended;
  ended.swap(ended_);
  guard.unlock();
  Join(ended);
  guard.lock();
}

void ReusedThreads::Join(Threads& ended) {
  for (std::thread& thread : ended) thread.join();
  ended.clear();
}

void ReusedThreads::Run(std::function<void()> job) {
  Threads ended;
  {
    LockGuard guard(lock_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_) {
      // Every idle thread already has a job waiting for it.
      auto self = threads_.emplace(threads_.end());
      *self = std::thread([this, self] { Loop(self); });
    } else {
      changed_.notify_one();
    }
    ended.swap(ended_);
  }
  Join(ended);
}

std::size_t ReusedThreads::threads() const {
  LockGuard guard(lock_);
  return threads_.size();
}

std::size_t ReusedThreads::idle() const {
  LockGuard guard(lock_);
  return idle_;
}

void ReusedThreads::Loop(Threads::iterator self) {
  // Run made this thread's entry under the lock, so it is complete once the lock is taken.
  UniqueLock guard(lock_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      changed_.wait(guard.native());
      --idle_;
    }
    if (jobs_.empty()) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    job();
    job = nullptr;
    guard.lock();
    if (jobs_.empty() && idle_ >= idle_limit_) break;
  }
  // A thread that ends joins those that ended before it, so that no more than one waits to be
  // joined (its stack still mapped) however seldom Run is called; the next Run, another
  // thread's end or the destructor joins this one.
  Threads earlier;
  earlier.swap(ended_);
  ended_.splice(ended_.end(), threads_, self);
  changed_.notify_all();
  guard.unlock();
  Join(earlier);
  // The destructor, if it runs, waits to join this thread, so the lock is still there.
  guard.lock();
}

}  // namespace velarion::core
