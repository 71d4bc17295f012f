#include "driver/adapter/counted_timers.h"

void CountedTimersInitialize(COUNTED_TIMERS* timers) {
  NdisAllocateSpinLock(&timers->Lock);
  InterlockedExchange(&timers->InFlight, 0);
  timers->Closed = FALSE;
}

// A cancel that finds the timer queued takes its count back; one that does not leaves the count
// of a routine already running to that routine. Under the lock, nothing but the executor's
// taking a timer off its queue (which leaves the count as it is) changes whether it is queued.
bool CountedTimerSet(COUNTED_TIMERS* timers, PNDIS_MINIPORT_TIMER timer, UINT milliseconds,
                     velarion::kernel::CallSite where) {
  NdisAcquireSpinLock(&timers->Lock);
  const bool open = timers->Closed == FALSE;
  if (open) {
    BOOLEAN queued;
    NdisMCancelTimer(timer, &queued);
    if (queued == FALSE) InterlockedIncrement(&timers->InFlight);
    NdisMSetTimer(timer, milliseconds, where);
  }
  NdisReleaseSpinLock(&timers->Lock);
  return open;
}

BOOLEAN CountedTimerCancel(COUNTED_TIMERS* timers, PNDIS_MINIPORT_TIMER timer) {
  NdisAcquireSpinLock(&timers->Lock);
  BOOLEAN queued;
  NdisMCancelTimer(timer, &queued);
  if (queued != FALSE) InterlockedDecrement(&timers->InFlight);
  NdisReleaseSpinLock(&timers->Lock);
  return queued;
}

void CountedTimerReturn(COUNTED_TIMERS* timers) { InterlockedDecrement(&timers->InFlight); }

void CountedTimersClose(COUNTED_TIMERS* timers, std::initializer_list<PNDIS_MINIPORT_TIMER> each) {
  NdisAcquireSpinLock(&timers->Lock);
  timers->Closed = TRUE;
  NdisReleaseSpinLock(&timers->Lock);
  for (PNDIS_MINIPORT_TIMER timer : each) CountedTimerCancel(timers, timer);
  while (InterlockedCompareExchange(&timers->InFlight, 0, 0) > 0) NdisMSleep(1000);
}
