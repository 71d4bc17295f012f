#pragma once

// The timers of a record that Halt or an unbind frees. NdisMCancelTimer takes back a timer that
// is still queued, but it does not wait for a routine that has already left the queue: that
// routine may be about to take the record's lock while the record goes. So each set of a timer
// is counted from the moment it is queued until its routine has returned (or a cancel took it
// back), and whoever frees the record first closes the count and waits for it to reach zero.
//
// Every set and cancel of a counted timer goes through these calls, and its routine ends with
// CountedTimerReturn, its last touch of the record.

#include <initializer_list>

#include "platform/kernel/ndis/ndis.h"

struct COUNTED_TIMERS {
  // Orders one set's cancel, count and queueing against another's; taken last, with nothing
  // else taken under it.
  NDIS_SPIN_LOCK Lock;
  // Sets queued and routines still running.
  volatile LONG InFlight;
  // Closed: a set is refused, so a routine that runs meanwhile cannot queue itself again.
  BOOLEAN Closed;
};

void CountedTimersInitialize(COUNTED_TIMERS* timers);
// Sets a timer, or moves it when it is queued. Once closed, the timer is not set (false).
bool CountedTimerSet(COUNTED_TIMERS* timers, PNDIS_MINIPORT_TIMER timer, UINT milliseconds,
                     velarion::kernel::CallSite where = {});
// TRUE when the timer was queued: its routine will not run.
BOOLEAN CountedTimerCancel(COUNTED_TIMERS* timers, PNDIS_MINIPORT_TIMER timer);
// The routine of a counted timer has done with its record, which may be freed from now on.
void CountedTimerReturn(COUNTED_TIMERS* timers);
// PASSIVE_LEVEL, before the record is freed: refuses further sets, takes back the timers that
// are queued and waits until no routine of any is still running. Set again by
// CountedTimersInitialize only.
void CountedTimersClose(COUNTED_TIMERS* timers, std::initializer_list<PNDIS_MINIPORT_TIMER> each);
