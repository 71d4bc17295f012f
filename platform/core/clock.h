#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/lock.h"
#include "platform/core/random.h"

namespace velarion::core {

// Time on the machine, counted from the machine's boot.
using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::nanoseconds;
inline constexpr Duration kForever = Duration::max();
inline constexpr Instant kNever = Instant::max();

enum class ClockKind { Real, Virtual };

// How the threads registered with a virtual clock share the host's processors.
enum class ClockSchedule {
  // They run at once, as the host schedules them.
  Concurrent,
  // One at a time: at every wait, wake and yield point the clock hands the turn to a runnable
  // thread chosen by a random source seeded with `replay_seed`, so that a seed gives one
  // interleaving and the same seed replays it exactly.
  Replay,
};

enum class WaitStatus {
  Signaled,  // the wait was satisfied; WaitResult::index tells by which object
  Abandoned,  // satisfied by a mutex whose owner ended without releasing it
  TimedOut,
  Deadlock,  // virtual clock only: every thread waited with no deadline
};

struct WaitResult {
  WaitStatus status = WaitStatus::TimedOut;
  int index = -1;
};

// Identifies a thread to the waitable objects (mutex ownership). Unique for the process's
// lifetime, never reused.
using ThreadToken = std::uint64_t;
ThreadToken CurrentThreadToken();

class Waitable;
class Event;

struct ClockOptions {
  ClockKind kind = ClockKind::Virtual;
  // System time at boot, in 100 ns units since 1601-01-01 (FILETIME). 0 takes the host's
  // wall clock for a real clock and 2026-01-01 00:00 UTC for a virtual one.
  std::int64_t system_time_at_boot = 0;
  // Tick count at boot in milliseconds; a test can start near the 32-bit wrap.
  std::uint64_t tick_count_at_boot = 0;
  // Replay applies to a virtual clock only; a real clock always runs concurrently.
  ClockSchedule schedule = ClockSchedule::Concurrent;
  // A Machine seeds it from the run's seed.
  std::uint64_t replay_seed = 0;
  // How many hand-overs a replayed run keeps in its log; past that it counts them and keeps
  // only their digest.
  std::size_t replay_log_limit = std::size_t{1} << 20;
};

// Where a replayed run handed the turn over.
enum class ReplayPoint : std::uint8_t {
  Register,   // a thread registered itself
  Start,      // a thread was started
  Wait,       // the thread that had the turn began to wait
  Wake,       // the thread that had the turn woke another
  Yield,      // Sleep(0), or a thread that spins on a lock another thread holds
  End,        // the thread that had the turn ended or unregistered
  Wakeup,     // a thread woke while no thread had the turn (time moved, or a thread that is
              // not registered woke it)
};
const char* ReplayPointName(ReplayPoint point);

// What a replayed run did: every hand-over of the turn, in order.
struct ReplayLog {
  struct Step {
    Instant time;
    std::uint64_t thread;  // the registration's number: registrations are numbered in order
    ReplayPoint point;
  };
  std::uint64_t seed = 0;
  std::uint64_t steps = 0;     // every hand-over, also those past the kept limit
  std::uint64_t digest = 0;    // of every hand-over, kept or not
  std::vector<Step> kept;      // the first ones, up to the clock's limit
  Step last{Instant(0), 0, ReplayPoint::Register};  // the latest, kept or not
  std::vector<std::string> names;  // names[thread]
  // What threads that are not registered did on the clock: their waits, and their changes of a
  // waitable object. Such a thread runs whenever the host lets it, so a run in which either is
  // not zero does not replay exactly.
  std::uint64_t outside_waits = 0;
  std::uint64_t outside_changes = 0;
  // One line a step: "<virtual microseconds> <thread name> <point>".
  std::vector<std::string> Lines() const;
};

// Who has a replayed run's turn, as a watchdog on a thread of its own sees it: a registered thread
// that blocks outside the clock keeps the turn, and the whole run stands still with it.
struct ReplayTurn {
  std::string thread;     // the holder's name; empty when no thread has the turn
  ReplayPoint given = ReplayPoint::Register;  // why the one before it handed the turn on
  Instant given_at{0};    // the virtual time of that hand-over
  // The holder's last call on the clock, the one it came back from with the turn: "Sleep",
  // "WaitAny [event X]", "yield", "start", "register".
  std::string last_call;
  std::uint64_t steps = 0;  // hand-overs so far
  Instant now{0};
  // The holder's thread id on the host (Linux), so that a watchdog can read how much processor
  // time it takes: a holder blocked outside the clock takes none, one in a loop that never calls
  // the clock takes it all. 0 when no thread has the turn.
  int host_thread = 0;
  // "'kernel worker' has had the turn since 12.340 s (given at wake), back from WaitAny [event X]".
  std::string Describe() const;
};

// One clock per emulated machine. Every sleep, wait with a time-out, timer and tick count
// goes through it.
//
// The virtual clock advances only when every thread registered with it is blocked in one of
// its waits; it then jumps to the earliest deadline and wakes exactly that waiter (ties go to
// the waiter that started waiting first), so a run replays the same way every time. When
// every registered thread waits with no deadline the clock reports a deadlock, naming who
// waits on what, instead of hanging.
//
// With ClockSchedule::Replay only one registered thread runs at a time (see ClockSchedule).
// What that guarantees holds among registered threads: a thread that is not registered (a
// socket's reader, the device server's connections) runs whenever the host lets it, and what
// comes in from outside (a real socket, a second process) comes when it comes, so where they
// take part a run does not replay exactly. A registered thread must not block outside the clock
// (a host mutex, a socket read, joining a host thread) while others have work that it waits for:
// it holds the turn while it blocks, and nothing else registered runs. A `Lock` and a spin lock
// held by a thread that waits for its turn are the exception: a thread that finds one taken gives
// the turn away until it is free.
//
// All waitable objects of a clock share the clock's lock; their state only changes under it.
class Clock {
 public:
  explicit Clock(ClockOptions options = {});
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  ClockKind kind() const { return options_.kind; }
  bool is_virtual() const { return options_.kind == ClockKind::Virtual; }
  bool replays() const { return replay_; }

  Instant Now() VEL_EXCLUDES(lock_);
  std::int64_t SystemTime100ns() VEL_EXCLUDES(lock_);
  std::uint64_t TickCount64() VEL_EXCLUDES(lock_);
  std::uint32_t TickCount() VEL_EXCLUDES(lock_) { return static_cast<std::uint32_t>(TickCount64()); }

  // Sleep(0) only yields; it never advances the virtual clock.
  void Sleep(Duration duration) VEL_EXCLUDES(lock_);
  // Lets another thread run: in a replayed run a registered thread hands the turn on (possibly
  // back to itself); otherwise the host's yield.
  void Yield() VEL_EXCLUDES(lock_);

  // Waits until one (any) or every (all) object is signaled, or the time-out passes. For
  // "any", the lowest signaled index wins. For "all", the objects are taken together or not
  // at all.
  WaitResult WaitAny(std::span<Waitable* const> objects, Duration timeout) VEL_EXCLUDES(lock_);
  WaitResult WaitAll(std::span<Waitable* const> objects, Duration timeout) VEL_EXCLUDES(lock_);
  WaitResult WaitOne(Waitable& object, Duration timeout) VEL_EXCLUDES(lock_);

  // A thread registered with a virtual clock holds the clock still while it runs. Register a
  // thread before it starts (StartThread does), so that time cannot move in between.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();
    void Release();
    bool active() const { return clock_ != nullptr; }

   private:
    friend class Clock;
    Registration(Clock* clock, std::uint64_t id) : clock_(clock), id_(id) {}
    Clock* clock_ = nullptr;
    std::uint64_t id_ = 0;
  };
  // Registers the calling thread under a name used in deadlock reports.
  [[nodiscard]] Registration RegisterThread(std::string name) VEL_EXCLUDES(lock_);
  // Starts a thread that is registered before it runs and unregistered when it returns.
  class Thread;
  Thread StartThread(std::string name, std::function<void()> body) VEL_EXCLUDES(lock_);

  // Called with the report when a deadlock is found; the waits involved then return
  // WaitStatus::Deadlock. The default prints the report and aborts the process.
  void SetDeadlockHandler(std::function<void(const std::string&)> handler) VEL_EXCLUDES(lock_);

  // The hand-overs of a replayed run so far; empty for a clock that does not replay.
  ReplayLog replay_log() VEL_EXCLUDES(lock_);
  // Who has the turn now. Any thread may ask, registered or not; nullopt for a clock that does
  // not replay, or when the clock's own lock stays taken for `patience` of real time.
  std::optional<ReplayTurn> replay_turn(std::chrono::milliseconds patience) VEL_EXCLUDES(lock_);

  // A replayed run's switch after a state change: when the change woke a registered thread,
  // the thread that made it hands the turn on. The waitable objects call it after every change,
  // without the lock.
  void AfterChange() VEL_EXCLUDES(lock_) {
    if (replay_) SwitchAfterWake();
  }

  // The lock that guards every waitable object of this clock.
  Lock& lock() VEL_RETURN_CAPABILITY(lock_) { return lock_; }
  Instant NowLocked() VEL_REQUIRES(lock_);

 private:
  friend class Waitable;
  friend class Condition;
  struct Waiter;
  struct ThreadRecord {
    ThreadRecord(std::uint64_t id, std::string name, std::thread::id native)
        : id(id), name(std::move(name)), native(native) {}
    std::uint64_t id;
    std::string name;
    std::thread::id native;
    // Replay only: the wait the thread is in (it cannot run until that wait is woken), and
    // where it waits for the turn.
    Waiter* waiting = nullptr;
    std::condition_variable turn;
    // Replay only: the clock call the thread came back from with the turn, for replay_turn.
    const char* last_call = "register";
    int host_thread = 0;
    std::string last_wait;  // the objects of that call, when it was a wait
  };
  // The thread's registration with a replaying clock, if any.
  struct ReplayThread {
    Clock* clock = nullptr;
    std::uint64_t id = 0;
  };
  static thread_local ReplayThread replay_thread_;
  friend void YieldContended();
  friend bool ThreadTakesTurns();

  // Tries to satisfy a wait; on success sets the result. Called under the lock.
  using TryComplete = std::function<bool(WaitResult&)>;
  WaitResult Wait(std::span<Waitable* const> objects, const TryComplete& try_complete,
                  Duration timeout, const char* what) VEL_EXCLUDES(lock_);
  void Block(Waiter& waiter, UniqueLock& guard) VEL_REQUIRES(lock_);
  void WakeLocked(Waiter& waiter, WaitResult result) VEL_REQUIRES(lock_);
  // Re-examines the waiters of an object whose state changed.
  void ObjectChangedLocked(Waitable& object) VEL_REQUIRES(lock_);
  Instant EffectiveDeadlineLocked(const Waiter& waiter) VEL_REQUIRES(lock_);
  // Virtual clock: when everything registered is blocked, move time and wake one waiter.
  void AdvanceIfIdleLocked(UniqueLock& guard) VEL_REQUIRES(lock_);
  std::string DeadlockReportLocked() VEL_REQUIRES(lock_);
  void Unregister(std::uint64_t id) VEL_EXCLUDES(lock_);
  void UnregisterLocked(std::uint64_t id, UniqueLock& guard) VEL_REQUIRES(lock_);
  std::string ThreadNameLocked(std::thread::id thread) VEL_REQUIRES(lock_);
  bool CurrentThreadRegisteredLocked() VEL_REQUIRES(lock_);
  ThreadRecord* FindThreadLocked(std::uint64_t id) VEL_REQUIRES(lock_);
  void AddThreadLocked(std::uint64_t id, std::string name, std::thread::id native) VEL_REQUIRES(lock_);
  // The end of a thread started on the clock: its end event is set and it is unregistered in
  // one step, so that a joiner never sees it ended and still holding the clock (or the turn).
  void FinishThread(std::uint64_t id, Event& done) VEL_EXCLUDES(lock_);

  // ---- Replay (clock_replay.cc) ----
  bool HoldsTurnLocked() VEL_REQUIRES(lock_);
  // Not in a wait, or in one that was woken.
  static bool CanRun(const ThreadRecord& thread);
  // Gives the free turn to a runnable thread chosen by the schedule's random source, other
  // than `passing` when another can run; leaves it free when none can.
  std::uint64_t PassTurnLocked(ReplayPoint point, std::uint64_t passing = 0) VEL_REQUIRES(lock_);
  void AwaitTurnLocked(ThreadRecord& thread, UniqueLock& guard) VEL_REQUIRES(lock_);
  // The calling thread, which has the turn, hands it on and waits until it has it again; it
  // may be chosen again at once, or (Others) only when no other thread can run.
  enum class NextTurn { Anyone, Others };
  // Returns the thread chosen first.
  std::uint64_t YieldTurnLocked(ReplayPoint point, UniqueLock& guard, NextTurn next) VEL_REQUIRES(lock_);
  void SwitchAfterWake() VEL_EXCLUDES(lock_);
  void YieldWhileContended() VEL_EXCLUDES(lock_);
  void RecordStepLocked(ReplayPoint point, std::uint64_t thread) VEL_REQUIRES(lock_);

  const ClockOptions options_;
  const bool replay_;
  const std::chrono::steady_clock::time_point real_boot_;
  // A thread that finds the clock's lock taken blocks: the lock is never held across a
  // hand-over of the turn, so whoever holds it lets it go without needing the turn.
  Lock lock_{Lock::Contention::Block};
  Instant virtual_now_ VEL_GUARDED_BY(lock_){0};
  // virtual_now_ as every thread may read it without the lock (Now is called on nearly every
  // step of every thread); it is only written together with virtual_now_, under the lock.
  std::atomic<Instant::rep> published_now_{0};
  // In the order they registered, which is the order a replayed run chooses among them.
  std::vector<std::unique_ptr<ThreadRecord>> threads_ VEL_GUARDED_BY(lock_);
  std::uint64_t next_thread_id_ VEL_GUARDED_BY(lock_) = 1;
  // Waits in progress, in the order they began.
  std::vector<Waiter*> waiters_ VEL_GUARDED_BY(lock_);
  std::uint64_t next_wait_sequence_ VEL_GUARDED_BY(lock_) = 1;
  // Threads that count towards "everyone is blocked": the registered ones plus any other
  // thread while it waits.
  int running_ VEL_GUARDED_BY(lock_) = 0;
  std::function<void(const std::string&)> deadlock_handler_ VEL_GUARDED_BY(lock_);

  // Replay: the registration that has the turn (0: none), the source that chooses the next,
  // whether the thread that has the turn woke a registered thread since it last handed it on,
  // and the log.
  std::uint64_t turn_ VEL_GUARDED_BY(lock_) = 0;
  Random schedule_random_ VEL_GUARDED_BY(lock_);
  bool woke_registered_ VEL_GUARDED_BY(lock_) = false;
  ReplayLog log_ VEL_GUARDED_BY(lock_);
};

// Called by a thread that finds a lock taken (a spin lock, a `Lock`): in a replayed run a
// registered thread hands the turn to another runnable thread, since the holder cannot let the
// lock go before it has the turn again; otherwise the host's yield.
void YieldContended();
// Whether the calling thread is registered with a replaying clock.
bool ThreadTakesTurns();

// Something a thread can wait for. Subclasses change their state only under the clock's
// lock and then call StateChangedLocked so that waiting threads are re-examined.
class Waitable {
 public:
  explicit Waitable(Clock& clock) : clock_(clock) {}
  virtual ~Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  Clock& clock() const { return clock_; }
  // Waits for this one object.
  WaitResult Wait(Duration timeout = kForever) { return clock_.WaitOne(*this, timeout); }

  // Whether a wait by this thread would be satisfied now.
  virtual bool IsSignaledLocked(ThreadToken thread) = 0;
  // What a satisfied wait does to the object (an auto-reset event resets, a semaphore counts
  // down, a mutex becomes owned). Returns true when the wait takes an abandoned mutex.
  virtual bool ConsumeLocked(ThreadToken thread) = 0;
  // When the object will become signaled by itself (a timer); kNever for most objects.
  virtual Instant NextSignalTimeLocked() { return kNever; }
  // Names the object in deadlock reports.
  virtual std::string Describe() const = 0;

 protected:
  void StateChangedLocked() VEL_REQUIRES(clock_.lock()) { clock_.ObjectChangedLocked(*this); }

 protected:
  Clock& clock_;

 private:
  friend class Clock;
  std::vector<Clock::Waiter*> waiters_;
};

class Event final : public Waitable {
 public:
  enum class Reset { Manual, Auto };
  Event(Clock& clock, Reset reset, bool initially_set, std::string name = {});
  void Set();
  void ResetEvent();
  // Wakes what waits now (all waiters for a manual event, one for an auto event) and leaves
  // the event reset.
  void Pulse();
  bool IsSet();

  bool IsSignaledLocked(ThreadToken) override { return set_; }
  bool ConsumeLocked(ThreadToken) override;
  std::string Describe() const override;

 private:
  friend class Clock;  // sets a thread's end event as it unregisters the thread
  const Reset reset_;
  bool set_;
  const std::string name_;
};

// A recursive mutex with an owner. A mutex whose owner ended while holding it is abandoned:
// the next wait takes it and is told so.
class Mutex final : public Waitable {
 public:
  Mutex(Clock& clock, bool initially_owned, std::string name = {});
  // False when the caller does not own the mutex.
  bool Release();
  // The owner thread ended: the mutex becomes free and abandoned.
  void Abandon(ThreadToken owner);
  ThreadToken owner();

  bool IsSignaledLocked(ThreadToken thread) override;
  bool ConsumeLocked(ThreadToken thread) override;
  std::string Describe() const override;

 private:
  ThreadToken owner_ = 0;
  std::uint32_t recursion_ = 0;
  bool abandoned_ = false;
  const std::string name_;
};

class Semaphore final : public Waitable {
 public:
  Semaphore(Clock& clock, std::int32_t initial, std::int32_t maximum, std::string name = {});
  // False, changing nothing, when the count would pass the maximum or count < 1.
  bool Release(std::int32_t count = 1, std::int32_t* previous = nullptr);

  bool IsSignaledLocked(ThreadToken) override { return count_ > 0; }
  bool ConsumeLocked(ThreadToken) override;
  std::string Describe() const override;

 private:
  std::int32_t count_;
  const std::int32_t maximum_;
  const std::string name_;
};

// A waitable timer: signaled from its due time. A manual timer stays signaled until set again;
// an auto timer releases one wait per expiry and, when periodic, comes due again.
class Timer final : public Waitable {
 public:
  enum class Reset { Manual, Auto };
  Timer(Clock& clock, Reset reset, std::string name = {});
  void SetAt(Instant due, Duration period = Duration::zero());
  void SetAfter(Duration delay, Duration period = Duration::zero());
  void Cancel();

  bool IsSignaledLocked(ThreadToken) override;
  bool ConsumeLocked(ThreadToken) override;
  Instant NextSignalTimeLocked() override;
  std::string Describe() const override;

 private:
  const Reset reset_;
  Instant due_ = kNever;
  Duration period_{0};
  bool signaled_ = false;
  const std::string name_;
};

// A thread started on a clock. Join waits for it on the clock, so a registered thread may
// join without holding the virtual clock still.
class Clock::Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();
  void Join();
  bool joinable() const { return thread_.joinable(); }

 private:
  friend class Clock;
  std::thread thread_;
  std::shared_ptr<Event> done_;
};

// Lets a thread wait for state guarded elsewhere (a queue under its own lock, a socket) on
// the machine clock. The waiter re-checks its predicate after every NotifyAll; a notify that
// comes between a check and the wait is never lost.
class Condition final : public Waitable {
 public:
  explicit Condition(Clock& clock, std::string name = {});
  void NotifyAll();
  // Returns true when the predicate held, false when the time-out passed first (or the
  // virtual clock found a deadlock). The predicate is called without the clock's lock.
  bool WaitFor(const std::function<bool()>& predicate, Duration timeout = kForever);

  bool IsSignaledLocked(ThreadToken) override { return false; }
  bool ConsumeLocked(ThreadToken) override { return false; }
  std::string Describe() const override;

 private:
  std::uint64_t generation_ = 0;
  const std::string name_;
};

}  // namespace velarion::core
