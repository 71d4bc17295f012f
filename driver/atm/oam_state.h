#pragma once

// The adapter's record of the OAM loopback and continuity supervision. The receive path, the
// OAM timer and the user requests run on threads of their own and take no lock: the flag word
// and the loopback's age, which more than one of them changes, are changed atomically; a
// counter that loses an increment under a race costs nothing.

#include "driver/adapter/counted_timers.h"
#include "driver/adapter/shared_word.h"
#include "platform/kernel/ndis/ndis.h"

// Flag word.
inline constexpr ULONG kOamFlagLoopbackOutstanding = 0x01;
inline constexpr ULONG kOamFlagSendContinuity = 0x02;
inline constexpr ULONG kOamFlagWatchContinuity = 0x04;
inline constexpr ULONG kOamFlagLossOfContinuity = 0x08;
inline constexpr ULONG kOamFlagTimerArmed = 0x10;

inline constexpr ULONG kOamTimerPeriodMs = 1000;

// The counter block as the user requests read it: value 0 stays 0, then four groups of four,
// each group in flow order (F4 segment, F4 end-to-end, F5 segment, F5 end-to-end).
inline constexpr ULONG kOamCounterCount = 17;
inline constexpr ULONG kOamCounterLoopedBack = 1;
inline constexpr ULONG kOamCounterSent = 5;
inline constexpr ULONG kOamCounterReplies = 9;
inline constexpr ULONG kOamCounterLoopedBackCopy = 13;

struct OamState {
  // Where user loopbacks go; 0/0 means the configured VC.
  UCHAR TargetVpi;
  ULONG TargetVci;

  NDIS_MINIPORT_TIMER Timer;
  ULONG TimerPeriod;
  BOOLEAN TimerInitialised;
  // The timer's sets and runs: the adapter record goes only after the last run.
  COUNTED_TIMERS TimerRuns;

  // Loopback: the age counts timer periods since the loopback was sent (0 = none outstanding);
  // Kind is its flow (1-4).
  SharedWord<UCHAR> LoopbackAge;
  UCHAR LoopbackKind;
  ULONG LastTag;
  // The correlation tag of the next loopback. The driver has one adapter, so its record holds
  // the driver-wide counter.
  ULONG CorrelationCounter;

  // Continuity checking, on the flow of the last activation request.
  UCHAR MissCount;
  UCHAR ContinuityVpi;
  ULONG ContinuityVci;
  UCHAR ContinuityPti;

  SharedWord<ULONG> Flags;
  ULONG Counters[kOamCounterCount];
};
