// The replayed schedule of the virtual clock: one registered thread at a time, the interleaving
// chosen by the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"

namespace velarion::core {
namespace {

using namespace std::chrono_literals;

ClockOptions Replayed(std::uint64_t seed) {
  ClockOptions options;
  options.kind = ClockKind::Virtual;
  options.schedule = ClockSchedule::Replay;
  options.replay_seed = seed;
  return options;
}

struct WorkerRun {
  std::vector<std::string> steps;  // the order in which the workers took their steps
  std::vector<std::string> log;    // the clock's own record of hand-overs
  std::uint64_t digest = 0;
  int most_at_once = 0;
};

// Three workers take steps that pass the turn in every way a thread can: a yield, a sleep, a
// wake of another worker, and a semaphore another worker releases. Between the bookkeeping and
// the step's record each worker gives the host a chance to run someone else, which a run with
// real concurrency takes now and then.
WorkerRun RunWorkers(std::uint64_t seed) {
  Clock clock(Replayed(seed));
  Clock::Registration registration = clock.RegisterThread("test");
  Lock lock;
  WorkerRun run;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  Event ping(clock, Event::Reset::Auto, false, "ping");
  Semaphore tokens(clock, 0, 1000, "tokens");
  std::vector<Clock::Thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.push_back(clock.StartThread("w" + std::to_string(w), [&, w] {
      for (int step = 0; step < 8; ++step) {
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        for (int i = 0; i < 3; ++i) std::this_thread::yield();
        {
          LockGuard guard(lock);
          run.steps.push_back("w" + std::to_string(w) + "." + std::to_string(step));
        }
        --inside;
        switch (step % 4) {
          case 0: clock.Yield(); break;
          case 1: clock.Sleep(1ms); break;
          case 2:
            ping.Set();
            ping.Wait(2ms);
            break;
          case 3:
            tokens.Release();
            tokens.Wait(3ms);
            break;
        }
      }
    }));
  }
  for (Clock::Thread& worker : workers) worker.Join();
  ReplayLog log = clock.replay_log();
  run.log = log.Lines();
  run.digest = log.digest;
  run.most_at_once = most.load();
  EXPECT_EQ(log.steps, log.kept.size());
  return run;
}

TEST(ClockReplay, ASeedGivesOneInterleavingAndReplaysItExactly) {
  std::vector<std::vector<std::string>> orders;
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WorkerRun first = RunWorkers(seed);
    WorkerRun again = RunWorkers(seed);
    ASSERT_EQ(first.steps.size(), 24u);
    EXPECT_EQ(first.most_at_once, 1);
    EXPECT_EQ(again.most_at_once, 1);
    EXPECT_EQ(first.steps, again.steps);
    EXPECT_EQ(first.log, again.log);
    EXPECT_EQ(first.digest, again.digest);
    EXPECT_FALSE(first.log.empty());
    orders.push_back(first.steps);
  }
  // Different seeds choose differently.
  EXPECT_NE(orders[0], orders[1]);
  EXPECT_NE(orders[1], orders[2]);
  EXPECT_NE(orders[0], orders[2]);
}

TEST(ClockReplay, TheLogNamesWhoGotTheTurnWhereAndWhen) {
  Clock clock(Replayed(7));
  Clock::Registration registration = clock.RegisterThread("test");
  Event go(clock, Event::Reset::Manual, false, "go");
  Clock::Thread sleeper = clock.StartThread("sleeper", [&] {
    clock.Sleep(5ms);
    go.Set();
  });
  go.Wait();
  sleeper.Join();
  registration.Release();
  std::vector<std::string> lines = clock.replay_log().Lines();
  // The test thread registers first; the sleeper's 5 ms pass only when nobody can run; its end
  // leaves the test thread, woken by `go`, as the only one left.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "0 test register");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "5000 sleeper wakeup"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "5000 test end"), lines.end());
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("0 ") || line.starts_with("5000 ")) << line;
  }
}

TEST(ClockReplay, ADeadlockIsReportedWithEveryThreadsWaitInsteadOfHanging) {
  Clock clock(Replayed(11));
  std::vector<std::string> reports;
  clock.SetDeadlockHandler([&](const std::string& report) { reports.push_back(report); });
  Clock::Registration registration = clock.RegisterThread("test");
  Event for_a(clock, Event::Reset::Manual, false, "for a");
  Event for_b(clock, Event::Reset::Manual, false, "for b");
  WaitStatus a_saw = WaitStatus::Signaled;
  WaitStatus b_saw = WaitStatus::Signaled;
  // Each waits for what only the other would do after its own wait.
  Clock::Thread a = clock.StartThread("a", [&] {
    a_saw = for_a.Wait().status;
    if (a_saw == WaitStatus::Signaled) for_b.Set();
  });
  Clock::Thread b = clock.StartThread("b", [&] {
    b_saw = for_b.Wait().status;
    if (b_saw == WaitStatus::Signaled) for_a.Set();
  });
  a.Join();
  b.Join();
  EXPECT_EQ(a_saw, WaitStatus::Deadlock);
  EXPECT_EQ(b_saw, WaitStatus::Deadlock);
  ASSERT_EQ(reports.size(), 1u);
  const std::string& report = reports[0];
  EXPECT_NE(report.find("thread 'a' in WaitAny [event for a]"), std::string::npos) << report;
  EXPECT_NE(report.find("thread 'b' in WaitAny [event for b]"), std::string::npos) << report;
  EXPECT_NE(report.find("thread 'test' in WaitAny [event thread a ended]"), std::string::npos) << report;
  EXPECT_NE(report.find("replayed run, seed 11"), std::string::npos) << report;
}

// A wake made while holding a lock hands the turn on with the lock still held; the thread that
// gets it and wants the lock must give the turn back rather than block the whole run.
TEST(ClockReplay, AThreadThatFindsALockTakenHandsTheTurnBackToItsHolder) {
  int seeds_with_contention = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Clock clock(Replayed(seed));
    Clock::Registration registration = clock.RegisterThread("test");
    Lock lock;
    Semaphore items(clock, 0, 100, "items");
    std::atomic<bool> held{false};
    int taken = 0;
    int contended = 0;
    constexpr int kItems = 20;
    Clock::Thread producer = clock.StartThread("producer", [&] {
      for (int i = 0; i < kItems; ++i) {
        LockGuard guard(lock);
        held = true;
        items.Release();
        held = false;
      }
    });
    Clock::Thread consumer = clock.StartThread("consumer", [&] {
      for (int i = 0; i < kItems; ++i) {
        items.Wait();
        if (held) ++contended;
        LockGuard guard(lock);
        ++taken;
      }
    });
    producer.Join();
    consumer.Join();
    EXPECT_EQ(taken, kItems);
    if (contended > 0) ++seeds_with_contention;
  }
  // The hand-over with the lock held did happen, and every such run still finished.
  EXPECT_GT(seeds_with_contention, 0);
}

// Past its limit the log keeps counting and digesting, so long runs still compare by seed.
TEST(ClockReplay, PastTheKeptLimitTheDigestStillTellsRunsApart) {
  auto run = [](std::uint64_t seed) {
    ClockOptions options = Replayed(seed);
    options.replay_log_limit = 5;
    Clock clock(options);
    Clock::Registration registration = clock.RegisterThread("test");
    std::vector<Clock::Thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.push_back(clock.StartThread("t" + std::to_string(t), [&clock] {
        for (int i = 0; i < 20; ++i) clock.Yield();
      }));
    }
    for (Clock::Thread& thread : threads) thread.Join();
    return clock.replay_log();
  };
  ReplayLog first = run(3);
  ReplayLog again = run(3);
  ReplayLog other = run(4);
  EXPECT_EQ(first.kept.size(), 5u);
  EXPECT_GT(first.steps, 60u);
  EXPECT_EQ(again.steps, first.steps);
  EXPECT_EQ(again.digest, first.digest);
  EXPECT_NE(other.digest, first.digest);
}

// A thread that polls (a wait with no time-out, or Sleep(0)) for what another registered thread
// must do lets that thread run.
TEST(ClockReplay, APollingThreadLetsTheOthersRun) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Clock clock(Replayed(seed));
    Clock::Registration registration = clock.RegisterThread("test");
    Event done(clock, Event::Reset::Manual, false, "done");
    std::atomic<bool> flag{false};
    Clock::Thread setter = clock.StartThread("setter", [&] { done.Set(); });
    Clock::Thread flagger = clock.StartThread("flagger", [&] { flag = true; });
    int polls = 0;
    while (done.Wait(0ms).status != WaitStatus::Signaled) ++polls;
    while (!flag) clock.Sleep(0ms);
    setter.Join();
    flagger.Join();
    EXPECT_LT(polls, 1000);
    EXPECT_EQ(clock.Now(), Instant(0));
  }
}

// A thread that is not registered runs whenever the host lets it: the log counts what it does on
// the clock, so that a run can tell whether its replay covered every thread.
TEST(ClockReplay, TheLogCountsWhatThreadsThatAreNotRegisteredDid) {
  Clock clock(Replayed(9));
  Clock::Registration registration = clock.RegisterThread("test");
  Event ready(clock, Event::Reset::Manual, false, "ready");
  Clock::Thread registered = clock.StartThread("registered", [&] {
    clock.Sleep(1ms);
    ready.Set();
  });
  ready.Wait();
  registered.Join();
  ReplayLog covered = clock.replay_log();
  EXPECT_EQ(covered.outside_waits, 0u);
  EXPECT_EQ(covered.outside_changes, 0u);

  // The outsider does not hold the clock still, so time may pass the wait's deadline first.
  Event go(clock, Event::Reset::Manual, false, "go");
  std::thread outsider([&] {
    ready.Wait(0ms);
    go.Set();
  });
  go.Wait(1s);
  outsider.join();
  ReplayLog uncovered = clock.replay_log();
  EXPECT_EQ(uncovered.outside_waits, 1u);
  EXPECT_EQ(uncovered.outside_changes, 1u);
}

// A registered thread that blocks outside the clock keeps the turn; a watchdog on a thread that is
// not registered can still ask who has it, and what that thread last did on the clock.
TEST(ClockReplay, AWatchdogSeesWhoKeepsTheTurnAndWhatItLastDid) {
  Clock clock(Replayed(11));
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Event kick(clock, Event::Reset::Auto, false, "kick");
  Clock::Thread other = clock.StartThread("other", [&] { kick.Set(); });
  Clock::Thread blocker = clock.StartThread("blocker", [&] {
    kick.Wait();
    clock.Sleep(5ms);
    entered.set_value();
    released.wait();  // a host wait: the clock cannot see it
  });
  entered.get_future().wait();
  std::optional<ReplayTurn> turn = clock.replay_turn(1000ms);
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(turn->thread, "blocker");
  EXPECT_EQ(turn->last_call, "Sleep");
  EXPECT_EQ(turn->given_at, Instant(5ms));
  EXPECT_EQ(turn->now, Instant(5ms));
  EXPECT_EQ(turn->given, ReplayPoint::Wakeup);
  EXPECT_EQ(turn->steps, clock.replay_log().steps);
  EXPECT_NE(turn->Describe().find("'blocker' has had the turn since 0.005 s (given at wakeup), back from Sleep"),
            std::string::npos)
      << turn->Describe();
  release.set_value();
  blocker.Join();
  other.Join();
  turn = clock.replay_turn(1000ms);
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(turn->thread, "");
  EXPECT_EQ(clock.replay_turn(1000ms)->Describe().rfind("no thread has the turn at 0.005 s", 0), 0u);

  Clock concurrent(ClockOptions{});
  EXPECT_FALSE(concurrent.replay_turn(1000ms).has_value());
}

TEST(ClockReplay, TheConcurrentScheduleKeepsNoLog) {
  Clock clock(ClockOptions{});
  Clock::Registration registration = clock.RegisterThread("test");
  clock.Sleep(1ms);
  clock.Yield();
  EXPECT_FALSE(clock.replays());
  EXPECT_EQ(clock.replay_log().steps, 0u);
  EXPECT_FALSE(ThreadTakesTurns());
}

}  // namespace
}  // namespace velarion::core
