#pragma once

// The executive's services as the drivers call them: spin locks, events and waits,
// interlocked operations, work items on the delayed work queue, and time. Everything runs on
// the current kernel (Kernel::Current()) and the machine's clock.

#include "platform/kernel/call_site.h"

#include "platform/core/thread_annotations.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel_types.h"
#include "platform/kernel/pool.h"

// ---- Spin locks ----
// A real lock: acquiring raises the thread to DISPATCH_LEVEL, and the verifier reports a wait
// made while one is held. The NDIS forms (NdisAcquireSpinLock...) wrap these.
struct VEL_CAPABILITY("spin lock") KSPIN_LOCK {
  ULONG_PTR Value;  // the holder's thread token, 0 when free
};
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql,
                       velarion::kernel::CallSite where = {})
    VEL_ACQUIRE(*lock);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql,
                       velarion::kernel::CallSite where = {})
    VEL_RELEASE(*lock);
// For callers already at DISPATCH_LEVEL: the IRQL stays as it is.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock,
                                 velarion::kernel::CallSite where = {})
    VEL_ACQUIRE(*lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock,
                                   velarion::kernel::CallSite where = {})
    VEL_RELEASE(*lock);

namespace velarion::kernel {

// The lock's own steps, inline so that an uncontended acquire and release make no call (the
// NDIS forms are built on them too). The verifier's reports and the spin after a missed first
// try are out of line. The lock holds its holder's mark, taken at the thread's first lock.
[[gnu::noinline]] ULONG_PTR FirstSpinLockMark(ThreadState& state);
[[gnu::noinline, gnu::cold]] void ReportSpinLockAcquiredAgain(const CallSite& where);
[[gnu::noinline, gnu::cold]] void ReportSpinLockReleasedByOther(const CallSite& where);
[[gnu::noinline, gnu::cold]] void ReportSpinLockBelowDispatch(const CallSite& where);
[[gnu::noinline]] void SpinForLock(PKSPIN_LOCK lock, ULONG_PTR mark);

inline ULONG_PTR SpinLockMark(ThreadState& state) {
  return state.lock_mark != 0 ? state.lock_mark : FirstSpinLockMark(state);
}

inline void TakeSpinLock(PKSPIN_LOCK lock, ThreadState& state, const CallSite& where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  const ULONG_PTR mark = SpinLockMark(state);
  if (__atomic_load_n(&lock->Value, __ATOMIC_RELAXED) == mark) [[unlikely]] {
    // Spinning on a lock this thread holds would never end.
    ReportSpinLockAcquiredAgain(where);
    return;
  }
  ULONG_PTR expected = 0;
  if (!__atomic_compare_exchange_n(&lock->Value, &expected, mark, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      [[unlikely]] {
    SpinForLock(lock, mark);
  }
  ++state.spin_locks_held;
}

inline void GiveSpinLock(PKSPIN_LOCK lock, ThreadState& state, const CallSite& where) VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (__atomic_load_n(&lock->Value, __ATOMIC_RELAXED) != SpinLockMark(state)) [[unlikely]] {
    ReportSpinLockReleasedByOther(where);
    return;
  }
  --state.spin_locks_held;
  __atomic_store_n(&lock->Value, 0, __ATOMIC_RELEASE);
}

}  // namespace velarion::kernel

// ---- Events and waits ----
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

// The driver's storage for an event; the kernel keeps the event itself, found by this
// address (a stack event initialised again at the same address is a new event).
struct KEVENT {
  ULONG Header[4];
};
using PKEVENT = KEVENT*;

inline constexpr KPRIORITY IO_NO_INCREMENT = 0;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait,
               velarion::kernel::CallSite where = {});
LONG KeResetEvent(PKEVENT event, velarion::kernel::CallSite where = {});
void KeClearEvent(PKEVENT event, velarion::kernel::CallSite where = {});
LONG KeReadStateEvent(PKEVENT event, velarion::kernel::CallSite where = {});

// Waits for an event. timeout: null waits without limit; negative is relative in 100 ns
// units, positive an absolute system time. STATUS_SUCCESS or STATUS_TIMEOUT. A wait that can
// block is allowed only at PASSIVE_LEVEL and with no spin lock held; the verifier reports
// the rule broken and the wait is then refused (STATUS_INVALID_PARAMETER).
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON wait_reason, KPROCESSOR_MODE wait_mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout,
                               velarion::kernel::CallSite where = {});

// ---- Interlocked operations ----
inline LONG InterlockedIncrement(volatile LONG* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange,
                                               PVOID comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- Work items ----
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };
using PWORKER_THREAD_ROUTINE = void (*)(PVOID parameter);

struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter);
// Runs the routine at PASSIVE_LEVEL on the kernel's worker thread, in the order queued. The
// item is not touched after the routine starts, so the routine may free it.
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE queue_type);

// ---- Time ----
// 100 ns units since 1601-01-01, from the machine's clock.
void KeQuerySystemTime(PLARGE_INTEGER current_time);
// A busy wait: allowed at any IRQL; the machine's clock moves by the time given.
void KeStallExecutionProcessor(ULONG microseconds);
// interval: negative relative, positive absolute, in 100 ns units. PASSIVE_LEVEL only.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE wait_mode, BOOLEAN alertable,
                                PLARGE_INTEGER interval,
                                velarion::kernel::CallSite where = {});
