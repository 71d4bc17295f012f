#include "platform/core/clock.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>

namespace velarion::core {

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr std::int64_t kUnixEpochAs100ns = 116444736000000000LL;
// 2026-01-01 00:00:00 UTC.
constexpr std::int64_t kVirtualBootTime = kUnixEpochAs100ns + 1767225600LL * 10000000LL;

std::int64_t HostWallTime100ns() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAs100ns +
         std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
}

// The options as the clock keeps them: a boot time left at 0 becomes the virtual clock's fixed
// date or the host's wall time, settled before the clock's const copy is made.
ClockOptions WithBootTime(ClockOptions options) {
  if (options.system_time_at_boot == 0) {
    options.system_time_at_boot = options.kind == ClockKind::Virtual ? kVirtualBootTime : HostWallTime100ns();
  }
  return options;
}

Instant DeadlineAfter(Instant now, Duration timeout) {
  if (timeout == kForever || timeout > kNever - now) return kNever;
  return now + std::max(timeout, Duration::zero());
}

}  // namespace

ThreadToken CurrentThreadToken() {
  static std::atomic<ThreadToken> next{1};
  thread_local ThreadToken token = next.fetch_add(1);
  return token;
}

struct Clock::Waiter {
  std::condition_variable cv;
  std::span<Waitable* const> objects;
  const TryComplete* try_complete = nullptr;
  Instant deadline = kNever;
  std::uint64_t sequence = 0;
  const char* what = "";
  std::thread::id thread;  // named only in a deadlock report
  bool scheduled = false;  // the thread takes turns (replay): a wake hands it the turn, no cv
  bool woken = false;
  WaitResult result;
};

bool Clock::CanRun(const ThreadRecord& thread) {
  return thread.waiting == nullptr || thread.waiting->woken;
}

Clock::Clock(ClockOptions options)
    : options_(WithBootTime(options)),
      replay_(options.kind == ClockKind::Virtual && options.schedule == ClockSchedule::Replay),
      real_boot_(std::chrono::steady_clock::now()),
      schedule_random_(options.replay_seed) {
  log_.seed = options.replay_seed;
  log_.names.emplace_back();  // registrations are numbered from 1
}

Clock::~Clock() = default;

Instant Clock::NowLocked() {
  if (is_virtual()) return virtual_now_;
  return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now() - real_boot_);
}

Instant Clock::Now() {
  if (is_virtual()) return Instant(published_now_.load(std::memory_order_acquire));
  return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now() - real_boot_);
}

std::int64_t Clock::SystemTime100ns() {
  return options_.system_time_at_boot + Now().count() / 100;
}

std::uint64_t Clock::TickCount64() {
  return options_.tick_count_at_boot +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
}

void Clock::Sleep(Duration duration) {
  if (duration <= Duration::zero()) {
    Yield();
    return;
  }
  TryComplete never = [](WaitResult&) { return false; };
  Wait({}, never, duration, "Sleep");
}

WaitResult Clock::WaitOne(Waitable& object, Duration timeout) {
  Waitable* objects[] = {&object};
  return WaitAny(objects, timeout);
}

WaitResult Clock::WaitAny(std::span<Waitable* const> objects, Duration timeout) {
  ThreadToken me = CurrentThreadToken();
  TryComplete try_complete = [&objects, me](WaitResult& result) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignaledLocked(me)) {
        bool abandoned = objects[i]->ConsumeLocked(me);
        result = {abandoned ? WaitStatus::Abandoned : WaitStatus::Signaled, static_cast<int>(i)};
        return true;
      }
    }
    return false;
  };
  return Wait(objects, try_complete, timeout, "WaitAny");
}

WaitResult Clock::WaitAll(std::span<Waitable* const> objects, Duration timeout) {
  ThreadToken me = CurrentThreadToken();
  TryComplete try_complete = [&objects, me](WaitResult& result) {
    for (Waitable* object : objects) {
      if (!object->IsSignaledLocked(me)) return false;
    }
    bool abandoned = false;
    int abandoned_index = -1;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->ConsumeLocked(me) && !abandoned) {
        abandoned = true;
        abandoned_index = static_cast<int>(i);
      }
    }
    result = abandoned ? WaitResult{WaitStatus::Abandoned, abandoned_index}
                       : WaitResult{WaitStatus::Signaled, 0};
    return true;
  };
  return Wait(objects, try_complete, timeout, "WaitAll");
}

WaitResult Clock::Wait(std::span<Waitable* const> objects, const TryComplete& try_complete,
                       Duration timeout, const char* what) {
  UniqueLock guard(lock_);
  if (replay_ && replay_thread_.clock != this) ++log_.outside_waits;
  // A poll hands the turn on first: a registered thread that polls for what another must do
  // would otherwise keep the turn for ever.
  if (replay_ && timeout <= Duration::zero() && HoldsTurnLocked()) {
    YieldTurnLocked(ReplayPoint::Yield, guard, NextTurn::Anyone);
    FindThreadLocked(replay_thread_.id)->last_call = "a poll";
  }
  WaitResult result;
  if (try_complete(result)) return result;
  if (timeout <= Duration::zero()) return {WaitStatus::TimedOut, -1};

  Waiter waiter;
  waiter.objects = objects;
  waiter.try_complete = &try_complete;
  waiter.deadline = DeadlineAfter(NowLocked(), timeout);
  waiter.sequence = next_wait_sequence_++;
  waiter.what = what;
  waiter.thread = std::this_thread::get_id();
  for (Waitable* object : objects) object->waiters_.push_back(&waiter);
  waiters_.push_back(&waiter);

  Block(waiter, guard);

  for (Waitable* object : objects) std::erase(object->waiters_, &waiter);
  std::erase(waiters_, &waiter);
  return waiter.result;
}

Instant Clock::EffectiveDeadlineLocked(const Waiter& waiter) {
  // A timer that is already due adds nothing: the wait has seen it and still is not satisfied.
  Instant now = NowLocked();
  Instant deadline = waiter.deadline;
  for (Waitable* object : waiter.objects) {
    Instant next = object->NextSignalTimeLocked();
    if (next > now && next < deadline) deadline = next;
  }
  return deadline;
}

void Clock::WakeLocked(Waiter& waiter, WaitResult result) {
  waiter.woken = true;
  waiter.result = result;
  // The woken thread counts as running from now, before it is scheduled, so the clock cannot
  // move past the moment it woke at.
  ++running_;
  if (!waiter.scheduled) {
    waiter.cv.notify_one();
  } else if (turn_ == 0) {
    PassTurnLocked(ReplayPoint::Wakeup);
  } else if (HoldsTurnLocked()) {
    woke_registered_ = true;
  }
}

// The analysis does not follow a scoped lock passed by reference; the callers hold it.
void Clock::Block(Waiter& waiter, UniqueLock& guard) VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (!is_virtual()) {
    while (!waiter.woken) {
      Instant deadline = EffectiveDeadlineLocked(waiter);
      if (deadline == kNever) {
        waiter.cv.wait(guard.native());
      } else {
        waiter.cv.wait_until(guard.native(), real_boot_ + deadline);
      }
      if (waiter.woken) break;
      WaitResult result;
      if ((*waiter.try_complete)(result)) {
        WakeLocked(waiter, result);
      } else if (NowLocked() >= waiter.deadline) {
        WakeLocked(waiter, {WaitStatus::TimedOut, -1});
      }
    }
    --running_;
    return;
  }

  if (replay_ && replay_thread_.clock == this) {
    // The turn goes to another runnable thread; when none can run, time moves first (which
    // may wake this very wait).
    ThreadRecord* me = FindThreadLocked(replay_thread_.id);
    me->waiting = &waiter;
    waiter.scheduled = true;
    --running_;
    turn_ = 0;
    AdvanceIfIdleLocked(guard);
    if (turn_ == 0) PassTurnLocked(ReplayPoint::Wait);
    AwaitTurnLocked(*me, guard);
    me->waiting = nullptr;
    me->last_call = waiter.what;
    me->last_wait.clear();
    for (Waitable* object : waiter.objects) me->last_wait += " [" + object->Describe() + "]";
    return;
  }
  bool registered = CurrentThreadRegisteredLocked();
  if (registered) --running_;
  AdvanceIfIdleLocked(guard);
  while (!waiter.woken) waiter.cv.wait(guard.native());
  // Every wake counted this thread as running; an unregistered thread stops counting as it
  // leaves the wait, since the clock does not follow what it does next.
  if (!registered) {
    --running_;
    AdvanceIfIdleLocked(guard);
  }
}

void Clock::AdvanceIfIdleLocked(UniqueLock& guard) VEL_NO_THREAD_SAFETY_ANALYSIS {
  while (running_ == 0) {
    Waiter* next = nullptr;
    Instant next_time = kNever;
    bool anyone_waiting = false;
    for (Waiter* waiter : waiters_) {
      if (waiter->woken) continue;
      anyone_waiting = true;
      Instant deadline = EffectiveDeadlineLocked(*waiter);
      if (deadline < next_time) {
        next = waiter;
        next_time = deadline;
      }
    }
    if (!anyone_waiting) return;
    if (next == nullptr) {
      std::string report = DeadlockReportLocked();
      for (Waiter* waiter : waiters_) {
        if (!waiter->woken) WakeLocked(*waiter, {WaitStatus::Deadlock, -1});
      }
      auto handler = deadlock_handler_;
      guard.unlock();
      if (handler) {
        handler(report);
      } else {
        std::fprintf(stderr, "%s", report.c_str());
        std::fflush(stderr);
        std::abort();
      }
      guard.lock();
      return;
    }
    if (next_time > virtual_now_) {
      virtual_now_ = next_time;
      published_now_.store(virtual_now_.count(), std::memory_order_release);
    }
    WaitResult result;
    if ((*next->try_complete)(result)) {
      WakeLocked(*next, result);
    } else if (virtual_now_ >= next->deadline) {
      WakeLocked(*next, {WaitStatus::TimedOut, -1});
    }
  }
}

std::string Clock::DeadlockReportLocked() {
  std::ostringstream out;
  out << "virtual clock: deadlock at " << virtual_now_.count() / 1000000
      << " ms: every thread waits with no deadline\n";
  if (replay_) {
    out << "  (replayed run, seed " << log_.seed << ", after " << log_.steps << " hand-overs)\n";
  }
  for (Waiter* waiter : waiters_) {
    if (waiter->woken) continue;
    out << "  thread '" << ThreadNameLocked(waiter->thread) << "' in " << waiter->what;
    if (waiter->objects.empty()) out << " (nothing)";
    for (Waitable* object : waiter->objects) out << " [" << object->Describe() << "]";
    out << "\n";
  }
  return out.str();
}

void Clock::ObjectChangedLocked(Waitable& object) {
  if (replay_ && replay_thread_.clock != this) ++log_.outside_changes;
  // Waiters are served in the order they began waiting; an auto-reset object wakes just one.
  // A copy, since a wake takes the waiter off the object's list; an object seldom has more than
  // a few waiters, so the copy stays on the stack then.
  if (object.waiters_.empty()) return;
  constexpr std::size_t kFew = 8;
  std::array<Waiter*, kFew> few;
  std::vector<Waiter*> many;
  std::span<Waiter*> waiting;
  if (object.waiters_.size() <= kFew) {
    waiting = std::span(few).first(object.waiters_.size());
    std::copy(object.waiters_.begin(), object.waiters_.end(), waiting.begin());
  } else {
    many = object.waiters_;
    waiting = many;
  }
  std::sort(waiting.begin(), waiting.end(),
            [](const Waiter* a, const Waiter* b) { return a->sequence < b->sequence; });
  for (Waiter* waiter : waiting) {
    if (waiter->woken) continue;
    WaitResult result;
    if ((*waiter->try_complete)(result)) WakeLocked(*waiter, result);
  }
}

std::string Clock::ThreadNameLocked(std::thread::id thread) {
  for (const auto& record : threads_) {
    if (record->native == thread) return record->name;
  }
  std::ostringstream out;
  out << "unregistered " << thread;
  return out.str();
}

bool Clock::CurrentThreadRegisteredLocked() {
  auto me = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [me](const auto& record) { return record->native == me; });
}

Clock::ThreadRecord* Clock::FindThreadLocked(std::uint64_t id) {
  for (const auto& record : threads_) {
    if (record->id == id) return record.get();
  }
  return nullptr;
}

void Clock::AddThreadLocked(std::uint64_t id, std::string name, std::thread::id native) {
  if (replay_) log_.names.push_back(name);
  threads_.push_back(std::make_unique<ThreadRecord>(id, std::move(name), native));
  ++running_;
}

Clock::Registration Clock::RegisterThread(std::string name) {
  UniqueLock guard(lock_);
  std::uint64_t id = next_thread_id_++;
  AddThreadLocked(id, std::move(name), std::this_thread::get_id());
  FindThreadLocked(id)->host_thread = static_cast<int>(gettid());
  if (replay_) {
    // From here on the thread runs only with the turn.
    replay_thread_ = {this, id};
    if (turn_ == 0) PassTurnLocked(ReplayPoint::Register);
    AwaitTurnLocked(*FindThreadLocked(id), guard);
  }
  return Registration(this, id);
}

void Clock::UnregisterLocked(std::uint64_t id, UniqueLock& guard) {
  auto it = std::find_if(threads_.begin(), threads_.end(),
                         [id](const auto& record) { return record->id == id; });
  if (it == threads_.end()) return;
  threads_.erase(it);
  --running_;
  if (!is_virtual()) return;
  if (replay_) {
    if (replay_thread_.clock == this && replay_thread_.id == id) replay_thread_ = {};
    if (turn_ == id) turn_ = 0;
  }
  AdvanceIfIdleLocked(guard);
  if (replay_ && turn_ == 0) PassTurnLocked(ReplayPoint::End);
}

void Clock::Unregister(std::uint64_t id) {
  UniqueLock guard(lock_);
  UnregisterLocked(id, guard);
}

void Clock::FinishThread(std::uint64_t id, Event& done) {
  UniqueLock guard(lock_);
  done.set_ = true;
  ObjectChangedLocked(done);
  UnregisterLocked(id, guard);
}

Clock::Thread Clock::StartThread(std::string name, std::function<void()> body) {
  std::uint64_t id;
  {
    LockGuard guard(lock_);
    id = next_thread_id_++;
    // The record holds the clock from now; the thread fills in its native id when it starts.
    AddThreadLocked(id, name, std::thread::id());
    // A thread that is not registered starts a replayed run's first thread.
    if (replay_ && turn_ == 0) PassTurnLocked(ReplayPoint::Start);
  }
  Thread thread;
  thread.done_ = std::make_shared<Event>(*this, Event::Reset::Manual, false, "thread " + name + " ended");
  thread.thread_ = std::thread([this, id, done = thread.done_, body = std::move(body)] {
    {
      UniqueLock guard(lock_);
      ThreadRecord* record = FindThreadLocked(id);
      record->native = std::this_thread::get_id();
      record->host_thread = static_cast<int>(gettid());
      if (replay_) {
        replay_thread_ = {this, id};
        record->last_call = "start";
        AwaitTurnLocked(*record, guard);
      }
    }
    body();
    FinishThread(id, *done);
  });
  if (replay_) {
    // Starting a thread is a wake point: the new one may run first.
    UniqueLock guard(lock_);
    if (HoldsTurnLocked()) YieldTurnLocked(ReplayPoint::Start, guard, NextTurn::Anyone);
  }
  return thread;
}

void Clock::SetDeadlockHandler(std::function<void(const std::string&)> handler) {
  LockGuard guard(lock_);
  deadlock_handler_ = std::move(handler);
}

Clock::Registration::Registration(Registration&& other) noexcept
    : clock_(other.clock_), id_(other.id_) {
  other.clock_ = nullptr;
}

Clock::Registration& Clock::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Release();
    clock_ = other.clock_;
    id_ = other.id_;
    other.clock_ = nullptr;
  }
  return *this;
}

Clock::Registration::~Registration() { Release(); }

void Clock::Registration::Release() {
  if (clock_ != nullptr) {
    clock_->Unregister(id_);
    clock_ = nullptr;
  }
}

Clock::Thread& Clock::Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
    done_ = std::move(other.done_);
  }
  return *this;
}

Clock::Thread::~Thread() { Join(); }

void Clock::Thread::Join() {
  if (!thread_.joinable()) return;
  // Wait on the clock first so that a registered joiner lets virtual time run. A deadlock
  // report wakes the thread's own wait as well, so it goes on to its end: wait again rather
  // than block in the host's join, where the clock would take this thread for running.
  while (done_->Wait().status == WaitStatus::Deadlock) {
  }
  thread_.join();
}

// ---- Event ----

// Each change below takes the clock into a local before it wakes anyone and calls AfterChange
// through that: the thread it woke may free the object at once (an event on the stack of a
// synchronous request), so the object is not touched after its lock is let go.

Event::Event(Clock& clock, Reset reset, bool initially_set, std::string name)
    : Waitable(clock), reset_(reset), set_(initially_set), name_(std::move(name)) {}

void Event::Set() {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    set_ = true;
    StateChangedLocked();
  }
  clock.AfterChange();
}

void Event::ResetEvent() {
  LockGuard guard(clock_.lock());
  set_ = false;
}

void Event::Pulse() {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    set_ = true;
    StateChangedLocked();
    set_ = false;
  }
  clock.AfterChange();
}

bool Event::IsSet() {
  LockGuard guard(clock_.lock());
  return set_;
}

bool Event::ConsumeLocked(ThreadToken) {
  if (reset_ == Reset::Auto) set_ = false;
  return false;
}

std::string Event::Describe() const { return "event " + (name_.empty() ? "(unnamed)" : name_); }

// ---- Mutex ----

Mutex::Mutex(Clock& clock, bool initially_owned, std::string name)
    : Waitable(clock), name_(std::move(name)) {
  if (initially_owned) {
    owner_ = CurrentThreadToken();
    recursion_ = 1;
  }
}

bool Mutex::Release() {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    if (owner_ != CurrentThreadToken() || recursion_ == 0) return false;
    if (--recursion_ != 0) return true;
    owner_ = 0;
    StateChangedLocked();
  }
  clock.AfterChange();
  return true;
}

void Mutex::Abandon(ThreadToken owner) {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    if (owner_ != owner || recursion_ == 0) return;
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
    StateChangedLocked();
  }
  clock.AfterChange();
}

ThreadToken Mutex::owner() {
  LockGuard guard(clock_.lock());
  return owner_;
}

bool Mutex::IsSignaledLocked(ThreadToken thread) { return recursion_ == 0 || owner_ == thread; }

bool Mutex::ConsumeLocked(ThreadToken thread) {
  owner_ = thread;
  ++recursion_;
  bool abandoned = abandoned_;
  abandoned_ = false;
  return abandoned;
}

std::string Mutex::Describe() const { return "mutex " + (name_.empty() ? "(unnamed)" : name_); }

// ---- Semaphore ----

Semaphore::Semaphore(Clock& clock, std::int32_t initial, std::int32_t maximum, std::string name)
    : Waitable(clock), count_(initial), maximum_(maximum), name_(std::move(name)) {}

bool Semaphore::Release(std::int32_t count, std::int32_t* previous) {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    if (count < 1 || count > maximum_ - count_) return false;
    if (previous != nullptr) *previous = count_;
    count_ += count;
    StateChangedLocked();
  }
  clock.AfterChange();
  return true;
}

bool Semaphore::ConsumeLocked(ThreadToken) {
  --count_;
  return false;
}

std::string Semaphore::Describe() const {
  return "semaphore " + (name_.empty() ? "(unnamed)" : name_);
}

// ---- Timer ----

Timer::Timer(Clock& clock, Reset reset, std::string name)
    : Waitable(clock), reset_(reset), name_(std::move(name)) {}

void Timer::SetAt(Instant due, Duration period) {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    due_ = due;
    period_ = period;
    signaled_ = false;
    StateChangedLocked();
  }
  clock.AfterChange();
}

void Timer::SetAfter(Duration delay, Duration period) {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    due_ = DeadlineAfter(clock_.NowLocked(), delay);
    period_ = period;
    signaled_ = false;
    StateChangedLocked();
  }
  clock.AfterChange();
}

void Timer::Cancel() {
  LockGuard guard(clock_.lock());
  due_ = kNever;
  signaled_ = false;
}

// The clock calls this with its lock held, from wait predicates the analysis cannot follow.
bool Timer::IsSignaledLocked(ThreadToken) VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (!signaled_ && due_ != kNever && clock().NowLocked() >= due_) {
    signaled_ = true;
    if (period_ > Duration::zero()) {
      due_ += period_;
    } else {
      due_ = kNever;
    }
  }
  return signaled_;
}

bool Timer::ConsumeLocked(ThreadToken) {
  if (reset_ == Reset::Auto) signaled_ = false;
  return false;
}

Instant Timer::NextSignalTimeLocked() { return signaled_ ? kNever : due_; }

std::string Timer::Describe() const { return "timer " + (name_.empty() ? "(unnamed)" : name_); }

// ---- Condition ----

Condition::Condition(Clock& clock, std::string name) : Waitable(clock), name_(std::move(name)) {}

void Condition::NotifyAll() {
  Clock& clock = clock_;
  {
    LockGuard guard(clock_.lock());
    ++generation_;
    StateChangedLocked();
  }
  clock.AfterChange();
}

bool Condition::WaitFor(const std::function<bool()>& predicate, Duration timeout) {
  Instant deadline = DeadlineAfter(clock().Now(), timeout);
  std::uint64_t seen;
  {
    LockGuard guard(clock_.lock());
    seen = generation_;
  }
  for (;;) {
    if (predicate()) return true;
    Instant now = clock().Now();
    if (now >= deadline) return false;
    Waitable* self[] = {this};
    // Run under the clock's lock: a wait that ends on a notification takes the generation it
    // ended on, so the next round needs no lock of its own to read it.
    Clock::TryComplete changed = [this, &seen](WaitResult& result) {
      if (generation_ == seen) return false;
      seen = generation_;
      result = {WaitStatus::Signaled, 0};
      return true;
    };
    Duration left = deadline == kNever ? kForever : deadline - now;
    WaitResult result = clock().Wait(self, changed, left, "Condition");
    if (result.status == WaitStatus::Deadlock) return false;
    if (result.status == WaitStatus::TimedOut) return predicate();
  }
}

std::string Condition::Describe() const {
  return "condition " + (name_.empty() ? "(unnamed)" : name_);
}

}  // namespace velarion::core
