#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <thread>

#include "platform/core/lock.h"

namespace velarion::core {

// Threads that take one job after another: a job goes to a thread that waits idle, else to a
// new one, and a thread whose job ended waits for the next while fewer than `idle_limit` wait
// (it ends otherwise). For work that joins processes in wall-clock time, such as the device
// socket's connections and requests: waking a waiting thread costs far less than starting one,
// above all on a loaded machine, where a new thread waits its turn before it first runs.
class ReusedThreads {
 public:
  explicit ReusedThreads(std::size_t idle_limit) : idle_limit_(idle_limit) {}
  // Waits for the jobs that run and ends every thread; jobs not yet taken are dropped.
  ~ReusedThreads();
  ReusedThreads(const ReusedThreads&) = delete;
  ReusedThreads& operator=(const ReusedThreads&) = delete;

  void Run(std::function<void()> job) VEL_EXCLUDES(lock_);
  // How many threads there are, idle or running a job, and how many wait idle.
  std::size_t threads() const VEL_EXCLUDES(lock_);
  std::size_t idle() const VEL_EXCLUDES(lock_);

 private:
  using Threads = std::list<std::thread>;
  void Loop(Threads::iterator self) VEL_EXCLUDES(lock_);
  // Joins the threads that ended; the caller holds no lock.
  static void Join(Threads& ended);

  const std::size_t idle_limit_;
  mutable Lock lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_ VEL_GUARDED_BY(lock_);
  std::size_t idle_ VEL_GUARDED_BY(lock_) = 0;
  bool stopping_ VEL_GUARDED_BY(lock_) = false;
  Threads threads_ VEL_GUARDED_BY(lock_);
  Threads ended_ VEL_GUARDED_BY(lock_);  // left Loop, to be joined
};

}  // namespace velarion::core
