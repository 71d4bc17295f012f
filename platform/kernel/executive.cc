/*
 * Implements the kernel calls that drivers make for spin locks, events, waits, work items and
 * time, on top of the current Kernel's clock, executor, pool and verifier. Spin locks combine a
 * word in the driver's memory with the interrupt level kept in the calling thread's state. Event
 * calls first look up the core::Event that stands behind the driver's record. Waits and delays
 * turn their time into a duration, then ask CheckWaitAllowed before they block. Call sites are
 * passed along so that a report can name the driver's line.
 */
#include "platform/kernel/executive.h"

#include <thread>

#include "platform/core/clock.h"
#include "platform/kernel/executor.h"
#include "platform/kernel/kernel.h"

using velarion::kernel::CallSite;
using velarion::kernel::CheckWaitAllowed;
using velarion::kernel::CurrentThreadState;
using velarion::kernel::Kernel;
using velarion::kernel::Where;
namespace core = velarion::core;
namespace violation = velarion::kernel::violation;

namespace {

// A relative (negative) or absolute (positive) time in 100 ns units as a time-out from now.
core::Duration TimeoutFrom(const LARGE_INTEGER* timeout) {
  // No time-out given means waiting without limit, whereas a pointer to zero means not waiting at
  // all.
  if (timeout == nullptr) return core::kForever;
  LONGLONG value = timeout->QuadPart;
  // One unit is 100 ns, so -10,000 becomes 1,000,000 ns, or 1 ms.
  if (value <= 0) return core::Duration(-value * 100);
  LONGLONG now = Kernel::Current().clock().SystemTime100ns();
  // An absolute time that has already passed gives zero, not a negative duration.
  return value > now ? core::Duration((value - now) * 100) : core::Duration::zero();
}

}  // namespace

// These are the lock's own acquire and release; the analysis checks their callers.
void KeInitializeSpinLock(PKSPIN_LOCK lock) { __atomic_store_n(&lock->Value, 0, __ATOMIC_RELEASE); }

// Stores the caller's level for the matching release and raises the thread to DISPATCH_LEVEL
// before trying for the lock, so the lock is not held at a lower level. A thread already at that
// level or above keeps its own.
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::ThreadState& state = CurrentThreadState();
  *old_irql = state.irql;
  if (state.irql < DISPATCH_LEVEL) state.irql = DISPATCH_LEVEL;
  velarion::kernel::TakeSpinLock(lock, state, where);
}

// Gives the lock back before restoring the level, the reverse of the acquire. new_irql must be the
// value that the matching acquire stored: with nested locks the inner release returns to
// DISPATCH_LEVEL and only the outer one goes lower.
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::ThreadState& state = CurrentThreadState();
  velarion::kernel::GiveSpinLock(lock, state, where);
  state.irql = new_irql;
}

// Neither raises nor saves the level, so the caller must already be at DISPATCH_LEVEL. A call from
// below is reported before the lock is taken.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::ThreadState& state = CurrentThreadState();
  if (state.irql < DISPATCH_LEVEL) velarion::kernel::ReportSpinLockBelowDispatch(where);
  velarion::kernel::TakeSpinLock(lock, state, where);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::GiveSpinLock(lock, CurrentThreadState(), where);
}

namespace velarion::kernel {

// Keeps the thread's token in its state as the mark, so that later uses can read it there.
ULONG_PTR FirstSpinLockMark(ThreadState& state) {
  state.lock_mark = static_cast<ULONG_PTR>(core::CurrentThreadToken());
  return state.lock_mark;
}

void ReportSpinLockAcquiredAgain(const CallSite& where) {
  Kernel::Current().verifier().Report(violation::kIrql, "a spin lock acquired again by its holder at " + Where(where));
}

void ReportSpinLockReleasedByOther(const CallSite& where) {
  Kernel::Current().verifier().Report(violation::kIrql, "a spin lock released at " + Where(where) +
                                                            " by a thread that does not hold it");
}

void ReportSpinLockBelowDispatch(const CallSite& where) {
  Kernel::Current().verifier().Report(violation::kIrql,
                                      "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL at " + Where(where));
}

// A lock that reads as the special pool's fill lies in a freed block: it would never come free.
// The report names the block; the thread takes the lock as if it were free, so that it goes on
// (and its write is named again when the block leaves the pool's keeping).
bool ReportLockInFreedPool(PKSPIN_LOCK lock, ULONG_PTR mark) {
  if (__atomic_load_n(&lock->Value, __ATOMIC_RELAXED) != kFreedPoolWord) return false;
  // The description may come back empty, in which case the report leaves out the brackets.
  std::string block = Kernel::Current().pool().DescribeFreed(lock);
  Kernel::Current().verifier().Report(
      violation::kFreedPoolUsed,
      "a spin lock acquired in a freed block" + (block.empty() ? std::string() : " (" + block + ")"));
  __atomic_store_n(&lock->Value, mark, __ATOMIC_RELEASE);
  return true;
}

// Spins until the word goes from zero, meaning free, to the caller's mark. The freed-block check
// is repeated each round because the block may be freed while this thread waits, and the word
// would then never read zero.
void SpinForLock(PKSPIN_LOCK lock, ULONG_PTR mark) {
  for (;;) {
    if (ReportLockInFreedPool(lock, mark)) return;
    // In a replayed run the holder may be waiting for its turn: this hands it over.
    core::YieldContended();
    // A failed exchange writes the value it found into expected. Unless this is zeroed each round,
    // the next try would match the holder's mark and take a lock that is still held.
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(&lock->Value, &expected, mark, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
  }
}

}  // namespace velarion::kernel

// A notification event stays set until it is reset; the other type clears itself when it releases
// a waiter.
void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  Kernel::Current().InitializeEvent(
      event, type == NotificationEvent ? core::Event::Reset::Manual : core::Event::Reset::Auto,
      state != 0);
}

// The priority and wait arguments are ignored. The old state is read before Set changes it, and an
// event that is not found gives 0, the same as one that was not set.
LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN, CallSite where) {
  core::Event* target = Kernel::Current().FindEvent(event, where);
  if (target == nullptr) return 0;
  LONG previous = target->IsSet() ? 1 : 0;
  target->Set();
  return previous;
}

LONG KeResetEvent(PKEVENT event, CallSite where) {
  core::Event* target = Kernel::Current().FindEvent(event, where);
  if (target == nullptr) return 0;
  LONG previous = target->IsSet() ? 1 : 0;
  target->ResetEvent();
  return previous;
}

void KeClearEvent(PKEVENT event, CallSite where) { KeResetEvent(event, where); }

LONG KeReadStateEvent(PKEVENT event, CallSite where) {
  core::Event* target = Kernel::Current().FindEvent(event, where);
  return target != nullptr && target->IsSet() ? 1 : 0;
}

// Reason, mode and alertable flag are ignored. A zero limit only polls, and CheckWaitAllowed is
// told so. A refused wait or an unknown object returns before any waiting. STATUS_TIMEOUT passes
// NT_SUCCESS, so callers must compare against it to notice a time-out.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout, velarion::kernel::CallSite where) {
  core::Duration limit = TimeoutFrom(timeout);
  if (!CheckWaitAllowed("KeWaitForSingleObject", limit != core::Duration::zero(), where)) {
    return STATUS_INVALID_PARAMETER;
  }
  core::Event* target = Kernel::Current().FindEvent(object, where);
  if (target == nullptr) return STATUS_INVALID_PARAMETER;
  core::WaitResult result = target->Wait(limit);
  return result.status == core::WaitStatus::Signaled ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  item->List.Flink = item->List.Blink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
}

// Routine and parameter are copied out first, so the queued call does not read them from the item,
// which a routine may free or queue again. The queue type is ignored.
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
  PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
  PVOID parameter = item->Parameter;
  Kernel::Current().executor().QueueWorkItem([routine, parameter] { routine(parameter); },
                                             "work item", item);
}

void KeQuerySystemTime(PLARGE_INTEGER current_time) {
  current_time->QuadPart = Kernel::Current().clock().SystemTime100ns();
}

// Makes no CheckWaitAllowed call, since a stall is permitted at raised levels where a delay is
// not.
void KeStallExecutionProcessor(ULONG microseconds) {
  Kernel::Current().clock().Sleep(std::chrono::microseconds(microseconds));
}

// The interval is read like a wait's time-out: -50,000 sleeps for 5 ms, and an absolute time in
// the past does not delay.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval,
                                velarion::kernel::CallSite where) {
  core::Duration delay = TimeoutFrom(interval);
  if (!CheckWaitAllowed("KeDelayExecutionThread", delay != core::Duration::zero(), where)) {
    return STATUS_INVALID_PARAMETER;
  }
  Kernel::Current().clock().Sleep(delay);
  return STATUS_SUCCESS;
}
