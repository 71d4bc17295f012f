/*
 * Checks the clock and the objects one can wait on: events, mutexes, semaphores, timers and
 * conditions. Most tests use the fixture's virtual clock, whose time moves on to the next deadline
 * once its registered threads are all waiting, so they can expect exact times and finish quickly.
 * Each of these runs once per schedule. Host mutexes guard what the worker threads record, since
 * on the concurrent schedule threads run at the same time. Two tests build a clock of their own,
 * one on real time and one with a chosen tick count at boot.
 */
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/machine_test.h"

namespace velarion::core {
namespace {

using namespace std::chrono_literals;

// Every behaviour of the clock holds on both schedules: threads at once, and one at a time.
class ClockTest : public testing::MachineTest, public ::testing::WithParamInterface<ClockSchedule> {
 protected:
  // Changes only the schedule and keeps the rest of the base fixture's options.
  MachineOptions Options() override {
    MachineOptions options = MachineTest::Options();
    options.clock.schedule = GetParam();
    return options;
  }
};

TEST_P(ClockTest, LongVirtualWaitTakesNoRealTime) {
  auto real_start = std::chrono::steady_clock::now();
  Event never(clock(), Event::Reset::Manual, false, "never");
  // The time-out gives the clock a deadline to jump to; a wait without one, with nobody to set the
  // event, would be a deadlock.
  WaitResult result = never.Wait(180s);
  EXPECT_EQ(result.status, WaitStatus::TimedOut);
  EXPECT_EQ(clock().Now(), Instant(180s));
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 1s);
}

TEST_P(ClockTest, SleepersWakeInDeadlineOrderAtTheirTimes) {
  std::mutex order_lock;
  std::vector<std::pair<std::string, Instant>> order;
  auto sleeper = [&](std::string name, Duration how_long) {
    // The name and duration are copied because they are parameters of a call that returns while
    // the thread still runs. The vector and its lock are taken by reference and outlive the
    // threads through the joins below.
    return clock().StartThread(name, [&, name, how_long] {
      clock().Sleep(how_long);
      std::lock_guard<std::mutex> guard(order_lock);
      order.emplace_back(name, clock().Now());
    });
  };
  // Started in the opposite order to their wake-ups.
  Clock::Thread five = sleeper("five", 5s);
  Clock::Thread three = sleeper("three", 3s);
  five.Join();
  three.Join();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], std::make_pair(std::string("three"), Instant(3s)));
  EXPECT_EQ(order[1], std::make_pair(std::string("five"), Instant(5s)));
}

TEST_P(ClockTest, TiesWakeInTheOrderTheWaitsBegan) {
  std::vector<int> order;
  std::mutex order_lock;
  std::vector<Clock::Thread> threads;
  // Started in reverse; thread i begins its wait for the 10 s mark at i + 1 seconds.
  for (int i = 3; i >= 0; --i) {
    threads.push_back(clock().StartThread("tie" + std::to_string(i), [&, i] {
      clock().Sleep(std::chrono::seconds(i + 1));
      // Thread 0 sleeps 1 s and then 9 s, thread 3 sleeps 4 s and then 6 s, so all four are due at
      // 10 s. Virtual time stands still while a thread runs, so Now() cannot move between the
      // subtraction and the wait.
      clock().Sleep(10s - clock().Now());
      std::lock_guard<std::mutex> guard(order_lock);
      order.push_back(i);
    }));
  }
  for (auto& thread : threads) thread.Join();
  // Waking ties in the order of starting would have given 3, 2, 1, 0.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(clock().Now(), Instant(10s));
}

TEST_P(ClockTest, DeadlockIsReportedNotHung) {
  std::string report;
  // Installed before either wait begins, so the report is caught here.
  clock().SetDeadlockHandler([&](const std::string& text) { report = text; });
  Event a(clock(), Event::Reset::Manual, false, "a");
  Event b(clock(), Event::Reset::Manual, false, "b");
  Clock::Thread other = clock().StartThread("other", [&] { EXPECT_EQ(b.Wait().status, WaitStatus::Deadlock); });
  // Neither event is ever set and neither wait has a time-out, so no deadline is left to move to.
  // Both waits must return with Deadlock, or the join would hang.
  WaitResult result = a.Wait();
  other.Join();
  EXPECT_EQ(result.status, WaitStatus::Deadlock);
  EXPECT_NE(report.find("thread 'test'"), std::string::npos) << report;
  EXPECT_NE(report.find("event a"), std::string::npos) << report;
  EXPECT_NE(report.find("thread 'other'"), std::string::npos) << report;
  EXPECT_NE(report.find("event b"), std::string::npos) << report;
}

TEST_P(ClockTest, WaitAnyPicksLowestSignaledIndexAndWaitAllTakesTogether) {
  Event first(clock(), Event::Reset::Auto, false);
  Event second(clock(), Event::Reset::Auto, true);
  Event third(clock(), Event::Reset::Auto, true);
  Waitable* objects[] = {&first, &second, &third};
  // A zero time-out only polls. The event at index 0 is unset, so index 1 is the lowest that is
  // signaled, and an auto-reset event is used up by the wait that takes it.
  WaitResult any = clock().WaitAny(objects, 0s);
  EXPECT_EQ(any.status, WaitStatus::Signaled);
  EXPECT_EQ(any.index, 1);
  EXPECT_FALSE(second.IsSet());  // consumed
  EXPECT_TRUE(third.IsSet());    // untouched

  // "All" takes nothing while one is unset.
  Waitable* pair[] = {&first, &third};
  // Runs its full second, which moves the clock to 1 s, and must leave the third event set for the
  // next wait.
  EXPECT_EQ(clock().WaitAll(pair, 1s).status, WaitStatus::TimedOut);
  EXPECT_TRUE(third.IsSet());
  Clock::Thread setter = clock().StartThread("setter", [&] {
    clock().Sleep(10s);
    first.Set();
  });
  WaitResult all = clock().WaitAll(pair, 60s);
  setter.Join();
  EXPECT_EQ(all.status, WaitStatus::Signaled);
  // 1 s from the wait that timed out plus the setter's 10 s. Well short of the 60 s limit, so it
  // was the Set that ended the wait.
  EXPECT_EQ(clock().Now(), Instant(11s));
  EXPECT_FALSE(first.IsSet());
  EXPECT_FALSE(third.IsSet());
}

TEST_P(ClockTest, MutexIsRecursiveOwnedAndAbandoned) {
  Mutex mutex(clock(), false, "data");
  ASSERT_EQ(mutex.Wait(0s).status, WaitStatus::Signaled);
  ASSERT_EQ(mutex.Wait(0s).status, WaitStatus::Signaled);  // recursive
  std::atomic<int> other_result{-1};
  Clock::Thread other = clock().StartThread("other", [&] {
    // This thread holds the mutex twice over, so the other can only time out, and its Release is
    // refused.
    other_result = static_cast<int>(mutex.Wait(1s).status);
    EXPECT_FALSE(mutex.Release());  // not the owner
  });
  other.Join();
  EXPECT_EQ(other_result, static_cast<int>(WaitStatus::TimedOut));
  EXPECT_TRUE(mutex.Release());
  EXPECT_TRUE(mutex.Release());
  // Two waits needed two releases; a third finds nothing held.
  EXPECT_FALSE(mutex.Release());

  ThreadToken dead_owner = 0;
  Clock::Thread owner = clock().StartThread("owner", [&] {
    mutex.Wait();
    dead_owner = CurrentThreadToken();
  });
  owner.Join();
  // The owner ended without a Release. Abandon is given its token, which is safe to read here
  // because the join came first.
  mutex.Abandon(dead_owner);
  EXPECT_EQ(mutex.Wait(0s).status, WaitStatus::Abandoned);
  // An abandoned wait still hands over ownership, so it needs its own Release.
  EXPECT_EQ(mutex.owner(), CurrentThreadToken());
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(mutex.Wait(0s).status, WaitStatus::Signaled);  // abandoned is told once
  EXPECT_TRUE(mutex.Release());
}

TEST_P(ClockTest, SemaphoreCountsAndRefusesPastMaximum) {
  Semaphore semaphore(clock(), 1, 2);
  std::int32_t previous = -1;
  // The count goes from 1 to its maximum of 2, and the count before the call is reported. One more
  // would make 3 and is refused, as is releasing zero. The refusals change nothing, so exactly two
  // of the waits below succeed.
  EXPECT_TRUE(semaphore.Release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(semaphore.Release(1));
  EXPECT_FALSE(semaphore.Release(0));
  EXPECT_EQ(semaphore.Wait(0s).status, WaitStatus::Signaled);
  EXPECT_EQ(semaphore.Wait(0s).status, WaitStatus::Signaled);
  EXPECT_EQ(semaphore.Wait(0s).status, WaitStatus::TimedOut);
}

TEST_P(ClockTest, PeriodicTimerReleasesOneWaitPerPeriod) {
  Timer timer(clock(), Timer::Reset::Auto, "tick");
  // First due after 100 ms, then every 250 ms: 100, 350, 600. Each wait uses up one firing.
  timer.SetAfter(100ms, 250ms);
  std::vector<Instant> fired;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(timer.Wait(10s).status, WaitStatus::Signaled);
    fired.push_back(clock().Now());
  }
  EXPECT_EQ(fired, (std::vector<Instant>{100ms, 350ms, 600ms}));
  timer.Cancel();
  // Without the Cancel the timer would fire at 850 ms, well inside this wait.
  EXPECT_EQ(timer.Wait(1s).status, WaitStatus::TimedOut);
}

TEST_P(ClockTest, ConditionNeverLosesANotifyBetweenCheckAndWait) {
  Condition condition(clock(), "queue");
  std::mutex queue_lock;
  std::vector<int> queue;
  Clock::Thread producer = clock().StartThread("producer", [&] {
    for (int i = 0; i < 50; ++i) {
      clock().Sleep(1ms);
      {
        std::lock_guard<std::mutex> guard(queue_lock);
        queue.push_back(i);
      }
      // Notifies after the queue lock is let go, since the woken waiter takes that lock in its
      // predicate.
      condition.NotifyAll();
    }
  });
  int taken = 0;
  while (taken < 50) {
    // The predicate locks the queue itself, so WaitFor is called without the lock: a std::mutex
    // cannot be taken twice by one thread.
    ASSERT_TRUE(condition.WaitFor([&] {
      std::lock_guard<std::mutex> guard(queue_lock);
      return static_cast<int>(queue.size()) > taken;
    }, 1s));
    std::lock_guard<std::mutex> guard(queue_lock);
    // The queue may have grown since the predicate ran, so one pass can take several items.
    taken = static_cast<int>(queue.size());
  }
  producer.Join();
  EXPECT_FALSE(condition.WaitFor([] { return false; }, 5s));
  // 50 sleeps of 1 ms plus the 5 s time-out. A lost last notify would have left the consumer
  // waiting towards its 1 s limit and moved this time.
  EXPECT_EQ(clock().Now(), Instant(5050ms));
}

// A waiter may free the object it waited for as soon as its wait returns (an event on the stack
// of a synchronous request), while the thread that set it is still inside Set.
TEST_P(ClockTest, AWaiterMayFreeTheObjectTheMomentItIsSet) {
  // One waiter frees 2 000 events in turn, each as soon as it is set; whether the setter is
  // still inside Set then is up to the host, so this is a check for the sanitizer builds.
  constexpr int kRounds = 2000;
  std::vector<Event*> events;
  for (int i = 0; i < kRounds; ++i) events.push_back(new Event(clock(), Event::Reset::Manual, false, "done"));
  // Lets the setter go on only after the waiter has freed the current event. At most one token is
  // outstanding, so a maximum of 1 is enough.
  Semaphore next(clock(), 0, 1, "next");
  Clock::Thread waiter = clock().StartThread("waiter", [&] {
    for (Event* event : events) {
      ASSERT_EQ(event->Wait(1s).status, WaitStatus::Signaled);
      delete event;
      ASSERT_TRUE(next.Release());
    }
  });
  for (Event* event : events) {
    // The last use of this pointer; the waiter may delete the event before Set has returned.
    event->Set();
    ASSERT_EQ(next.Wait(1s).status, WaitStatus::Signaled);
  }
  waiter.Join();
}

TEST(RealClockTest, WaitsUseTheWallClock) {
  Clock clock(ClockOptions{ClockKind::Real});
  Event event(clock, Event::Reset::Manual, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(20ms).status, WaitStatus::TimedOut);
  // Only a lower bound, because a busy host may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  // The event is manual-reset, so it does not matter whether it is set before or during the wait.
  // The 10 s are a cap, not an expected time.
  std::thread setter([&] { event.Set(); });
  EXPECT_EQ(event.Wait(10s).status, WaitStatus::Signaled);
  setter.join();
}

TEST_P(ClockTest, TimeUnitsFollowTheBootSettings) {
  // Declared before the machine that uses it as its root, so it is removed after the machine is
  // gone.
  testing::TemporaryFolder folder;
  MachineOptions options;
  options.root = folder.path();
  // 500 ms below the largest 32-bit value. One second later the count is 2^32 + 499, which wraps
  // to 499.
  options.clock.tick_count_at_boot = 0xFFFFFFFFull - 500;
  Machine machine(options);
  std::int64_t boot = machine.clock().SystemTime100ns();
  auto registration = machine.clock().RegisterThread("t");
  machine.clock().Sleep(1s);
  // One second in units of 100 ns. This time does not wrap with the tick count.
  EXPECT_EQ(machine.clock().SystemTime100ns() - boot, 10'000'000);
  EXPECT_EQ(machine.clock().TickCount(), 499u);  // wrapped like GetTickCount
}

INSTANTIATE_TEST_SUITE_P(Schedules, ClockTest,
                         ::testing::Values(ClockSchedule::Concurrent, ClockSchedule::Replay),
                         [](const auto& info) {
                           // Ends each test's name with its schedule instead of an index.
                           // GoogleTest wants these suffixes unique and free of spaces.
                           return info.param == ClockSchedule::Replay ? "Replay" : "Concurrent";
                         });

}  // namespace
}  // namespace velarion::core
