// The replayed schedule of a virtual clock (ClockSchedule::Replay): one registered thread runs
// at a time, and every hand-over of the turn is chosen by the schedule's seeded random source.
#include <cstdio>
#include <thread>

#include "platform/core/clock.h"

namespace velarion::core {

thread_local Clock::ReplayThread Clock::replay_thread_;

namespace {

// FNV-1a over the words of a step, so that two runs compare by one number when their logs are
// too long to keep.
std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  for (int i = 0; i < 8; ++i) {
    hash ^= (word >> (8 * i)) & 0xFF;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

constexpr std::uint64_t kDigestStart = 0xCBF29CE484222325ULL;

}  // namespace

const char* ReplayPointName(ReplayPoint point) {
  switch (point) {
    case ReplayPoint::Register: return "register";
    case ReplayPoint::Start: return "start";
    case ReplayPoint::Wait: return "wait";
    case ReplayPoint::Wake: return "wake";
    case ReplayPoint::Yield: return "yield";
    case ReplayPoint::End: return "end";
    case ReplayPoint::Wakeup: return "wakeup";
  }
  return "?";
}

std::vector<std::string> ReplayLog::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(kept.size());
  for (const Step& step : kept) {
    char time[32];
    std::snprintf(time, sizeof time, "%lld",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(step.time).count()));
    const std::string& name = step.thread < names.size() ? names[step.thread] : std::string("?");
    lines.push_back(std::string(time) + " " + name + " " + ReplayPointName(step.point));
  }
  return lines;
}

bool Clock::HoldsTurnLocked() {
  return turn_ != 0 && replay_thread_.clock == this && replay_thread_.id == turn_;
}

std::uint64_t Clock::PassTurnLocked(ReplayPoint point, std::uint64_t passing) {
  // The candidates in the order they registered, so that the same draw picks the same thread
  // in every run.
  std::vector<ThreadRecord*> runnable;
  for (const auto& record : threads_) {
    if (CanRun(*record)) runnable.push_back(record.get());
  }
  if (passing != 0 && runnable.size() > 1) {
    std::erase_if(runnable, [passing](const ThreadRecord* record) { return record->id == passing; });
  }
  woke_registered_ = false;
  if (runnable.empty()) {
    turn_ = 0;
    return 0;
  }
  ThreadRecord* next = runnable.size() == 1 ? runnable.front() : runnable[schedule_random_.Below(runnable.size())];
  turn_ = next->id;
  RecordStepLocked(point, next->id);
  next->turn.notify_one();
  return next->id;
}

void Clock::RecordStepLocked(ReplayPoint point, std::uint64_t thread) {
  ++log_.steps;
  std::uint64_t hash = log_.digest == 0 ? kDigestStart : log_.digest;
  hash = Mix(hash, static_cast<std::uint64_t>(virtual_now_.count()));
  hash = Mix(hash, thread);
  log_.digest = Mix(hash, static_cast<std::uint64_t>(point));
  log_.last = {virtual_now_, thread, point};
  if (log_.kept.size() < options_.replay_log_limit) log_.kept.push_back({virtual_now_, thread, point});
}

// The analysis does not follow a scoped lock passed by reference; the callers hold it.
void Clock::AwaitTurnLocked(ThreadRecord& thread, UniqueLock& guard) VEL_NO_THREAD_SAFETY_ANALYSIS {
  while (turn_ != thread.id) thread.turn.wait(guard.native());
}

std::uint64_t Clock::YieldTurnLocked(ReplayPoint point, UniqueLock& guard, NextTurn next) {
  ThreadRecord* me = FindThreadLocked(replay_thread_.id);
  turn_ = 0;
  std::uint64_t chosen = PassTurnLocked(point, next == NextTurn::Others ? me->id : 0);
  AwaitTurnLocked(*me, guard);
  me->last_call = point == ReplayPoint::Start ? "a thread's start" : next == NextTurn::Others ? "a lock taken" : "yield";
  me->last_wait.clear();
  return chosen;
}

void Clock::Yield() {
  if (replay_) {
    UniqueLock guard(lock_);
    if (HoldsTurnLocked()) {
      YieldTurnLocked(ReplayPoint::Yield, guard, NextTurn::Anyone);
      return;
    }
  }
  std::this_thread::yield();
}

void Clock::SwitchAfterWake() {
  UniqueLock guard(lock_);
  if (HoldsTurnLocked() && woke_registered_) YieldTurnLocked(ReplayPoint::Wake, guard, NextTurn::Anyone);
}

void Clock::YieldWhileContended() {
  {
    UniqueLock guard(lock_);
    if (HoldsTurnLocked()) {
      std::uint64_t chosen = YieldTurnLocked(ReplayPoint::Yield, guard, NextTurn::Others);
      // Chosen again: no registered thread can let the lock go, so a thread that is not
      // registered holds it; it runs on the host meanwhile.
      if (chosen != replay_thread_.id) return;
    }
  }
  std::this_thread::yield();
}

std::string ReplayTurn::Describe() const {
  auto seconds = [](Instant when) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(when).count());
    return std::string(text);
  };
  if (thread.empty()) return "no thread has the turn at " + seconds(now) + ", after " + std::to_string(steps) + " hand-overs";
  return "'" + thread + "' has had the turn since " + seconds(given_at) + " (given at " + ReplayPointName(given) +
         "), back from " + last_call + ", at " + seconds(now) + " after " + std::to_string(steps) + " hand-overs";
}

// The analysis does not follow a lock taken by a loop of tries.
std::optional<ReplayTurn> Clock::replay_turn(std::chrono::milliseconds patience) VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (!replay_) return std::nullopt;
  // The watchdog asks this of a run that may be stuck anywhere, so it never waits for the lock
  // for good.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!lock_.try_lock()) {
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ReplayTurn turn;
  turn.steps = log_.steps;
  turn.now = virtual_now_;
  if (const ThreadRecord* holder = turn_ == 0 ? nullptr : FindThreadLocked(turn_)) {
    turn.thread = holder->name;
    turn.given = log_.last.point;
    turn.given_at = log_.last.time;
    turn.last_call = std::string(holder->last_call) + holder->last_wait;
    turn.host_thread = holder->host_thread;
  }
  lock_.unlock();
  return turn;
}

ReplayLog Clock::replay_log() {
  LockGuard guard(lock_);
  if (!replay_) return {};
  return log_;
}

void YieldContended() {
  if (Clock* clock = Clock::replay_thread_.clock; clock != nullptr) {
    clock->YieldWhileContended();
  } else {
    std::this_thread::yield();
  }
}

bool ThreadTakesTurns() { return Clock::replay_thread_.clock != nullptr; }

void Lock::LockContended() {
  if (contention_ == Contention::Block || !ThreadTakesTurns()) {
    mutex_.lock();
    return;
  }
  do {
    YieldContended();
  } while (!mutex_.try_lock());
}

}  // namespace velarion::core
