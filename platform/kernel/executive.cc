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

ULONG_PTR ThreadMark() { return static_cast<ULONG_PTR>(core::CurrentThreadToken()); }

// A relative (negative) or absolute (positive) time in 100 ns units as a time-out from now.
core::Duration TimeoutFrom(const LARGE_INTEGER* timeout) {
  if (timeout == nullptr) return core::kForever;
  LONGLONG value = timeout->QuadPart;
  if (value <= 0) return core::Duration(-value * 100);
  LONGLONG now = Kernel::Current().clock().SystemTime100ns();
  return value > now ? core::Duration((value - now) * 100) : core::Duration::zero();
}

void Acquire(PKSPIN_LOCK lock, const CallSite& where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  ULONG_PTR me = ThreadMark();
  if (__atomic_load_n(&lock->Value, __ATOMIC_RELAXED) == me) {
    // Spinning on a lock this thread holds would never end.
    Kernel::Current().verifier().Report(violation::kIrql,
                                        "a spin lock acquired again by its holder at " + Where(where));
    return;
  }
  for (;;) {
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(&lock->Value, &expected, me, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      break;
    }
    std::this_thread::yield();
  }
  ++CurrentThreadState().spin_locks_held;
}

void Release(PKSPIN_LOCK lock, const CallSite& where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (__atomic_load_n(&lock->Value, __ATOMIC_RELAXED) != ThreadMark()) {
    Kernel::Current().verifier().Report(violation::kIrql,
                                        "a spin lock released at " + Where(where) +
                                            " by a thread that does not hold it");
    return;
  }
  --CurrentThreadState().spin_locks_held;
  __atomic_store_n(&lock->Value, 0, __ATOMIC_RELEASE);
}

}  // namespace

// These are the lock's own acquire and release; the analysis checks their callers.
void KeInitializeSpinLock(PKSPIN_LOCK lock) { __atomic_store_n(&lock->Value, 0, __ATOMIC_RELEASE); }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  *old_irql = CurrentThreadState().irql;
  if (CurrentThreadState().irql < DISPATCH_LEVEL) CurrentThreadState().irql = DISPATCH_LEVEL;
  Acquire(lock, where);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  Release(lock, where);
  CurrentThreadState().irql = new_irql;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (CurrentThreadState().irql < DISPATCH_LEVEL) {
    Kernel::Current().verifier().Report(violation::kIrql,
                                        "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL at " +
                                            Where(where));
  }
  Acquire(lock, where);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock, velarion::kernel::CallSite where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  Release(lock, where);
}

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  Kernel::Current().InitializeEvent(
      event, type == NotificationEvent ? core::Event::Reset::Manual : core::Event::Reset::Auto,
      state != 0);
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
  core::Event* target = Kernel::Current().FindEvent(event);
  if (target == nullptr) return 0;
  LONG previous = target->IsSet() ? 1 : 0;
  target->Set();
  return previous;
}

LONG KeResetEvent(PKEVENT event) {
  core::Event* target = Kernel::Current().FindEvent(event);
  if (target == nullptr) return 0;
  LONG previous = target->IsSet() ? 1 : 0;
  target->ResetEvent();
  return previous;
}

void KeClearEvent(PKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PKEVENT event) {
  core::Event* target = Kernel::Current().FindEvent(event);
  return target != nullptr && target->IsSet() ? 1 : 0;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout, velarion::kernel::CallSite where) {
  core::Duration limit = TimeoutFrom(timeout);
  if (!CheckWaitAllowed("KeWaitForSingleObject", limit != core::Duration::zero(), where)) {
    return STATUS_INVALID_PARAMETER;
  }
  core::Event* target = Kernel::Current().FindEvent(object);
  if (target == nullptr) return STATUS_INVALID_PARAMETER;
  core::WaitResult result = target->Wait(limit);
  return result.status == core::WaitStatus::Signaled ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  item->List.Flink = item->List.Blink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
}

void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
  PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
  PVOID parameter = item->Parameter;
  Kernel::Current().executor().QueueWorkItem([routine, parameter] { routine(parameter); },
                                             "work item");
}

void KeQuerySystemTime(PLARGE_INTEGER current_time) {
  current_time->QuadPart = Kernel::Current().clock().SystemTime100ns();
}

void KeStallExecutionProcessor(ULONG microseconds) {
  Kernel::Current().clock().Sleep(std::chrono::microseconds(microseconds));
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval,
                                velarion::kernel::CallSite where) {
  core::Duration delay = TimeoutFrom(interval);
  if (!CheckWaitAllowed("KeDelayExecutionThread", delay != core::Duration::zero(), where)) {
    return STATUS_INVALID_PARAMETER;
  }
  Kernel::Current().clock().Sleep(delay);
  return STATUS_SUCCESS;
}
