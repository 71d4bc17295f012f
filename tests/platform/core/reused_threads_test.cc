/*
 * Checks a pool of reusable threads by holding its jobs at a gate. Each gated job counts itself
 * in, records its thread's id and blocks until the test opens the gate, so the test decides when
 * jobs overlap. The gate's counters and id set change only under its mutex.
 */
#include "platform/core/reused_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace velarion::core {
namespace {

// A gate the jobs wait at until the test opens it, and a count of the jobs that passed it.
struct Gate {
  std::mutex lock;
  // Shared by jobs waiting for open and tests waiting for a count, so each change wakes all
  // waiters.
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  int passed = 0;
  std::set<std::thread::id> threads;

  void Pass() {
    std::unique_lock guard(lock);
    ++waiting;
    threads.insert(std::this_thread::get_id());
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
    --waiting;
    ++passed;
    changed.notify_all();
  }
  void WaitFor(int count, int Gate::*what) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return this->*what >= count; });
  }
  void Open() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

TEST(ReusedThreadsTest, JobsOneAfterAnotherShareOneThread) {
  ReusedThreads threads(2);
  Gate gate;
  gate.Open();
  for (int i = 1; i <= 20; ++i) {
    threads.Run([&] { gate.Pass(); });
    // passed rises before the job returns, so the idle() loop must follow; otherwise the next Run
    // could find no idle thread and start a second.
    gate.WaitFor(i, &Gate::passed);
    while (threads.idle() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(gate.threads.size(), 1u) << "each job went to the thread the last one left idle";
  EXPECT_EQ(threads.threads(), 1u);
}

TEST(ReusedThreadsTest, JobsAtOnceGetAThreadEachAndOnlyTheIdleLimitStays) {
  Gate gate;
  {
    ReusedThreads threads(2);
    for (int i = 0; i < 5; ++i) threads.Run([&] { gate.Pass(); });
    // The gate is still shut, so waiting reaches 5 only with all five jobs inside at once; a
    // queued job would hang the test here.
    gate.WaitFor(5, &Gate::waiting);
    EXPECT_EQ(threads.threads(), 5u) << "no job waits for another";
    gate.Open();
    gate.WaitFor(5, &Gate::passed);
    // The threads beyond the two that stay idle end as their jobs do.
    while (threads.threads() > 2) std::this_thread::yield();
    std::atomic<int> later{0};
    threads.Run([&] { ++later; });
    threads.Run([&] { ++later; });
    while (later < 2) std::this_thread::yield();
    EXPECT_LE(threads.threads(), 3u) << "two were idle when the jobs came";
  }
  EXPECT_EQ(gate.threads.size(), 5u);
}

TEST(ReusedThreadsTest, TheDestructorWaitsForARunningJob) {
  std::atomic<bool> finished{false};
  Gate gate;
  std::thread opener;
  {
    ReusedThreads threads(1);
    threads.Run([&] {
      gate.Pass();
      finished = true;
    });
    gate.WaitFor(1, &Gate::waiting);
    // Opened from another thread because this one goes straight into the pool's destructor, which
    // may begin while the job is still held.
    opener = std::thread([&] { gate.Open(); });
  }
  EXPECT_TRUE(finished);
  opener.join();
}

}  // namespace
}  // namespace velarion::core
