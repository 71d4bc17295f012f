/*
 * One terminate event, one recursive mutex and one bins event carry all the locking and stopping
 * done here. Each lock attempt waits on terminate and the mutex together, and Acquired turns the
 * wait's result into ownership, recording the holding thread and its depth. A test shuts out new
 * lockers through a flag checked before the wait, while AutoLockData ties a take to a scope.
 */
#include "utility/core/guard.h"

#include <cstdio>
#include <cstdlib>

#include "platform/user/window.h"

namespace {

Guard* g_guard = nullptr;

// Every kind of input but timer messages.
constexpr DWORD kInputWithoutTimers = QS_ALLINPUT & ~QS_TIMER;

}  // namespace

// Both events are manual-reset, so one SetEvent releases each waiter and lasts until ResetEvent.
// The handle members are declared before the arrays, so they exist when copied into them.
Guard::Guard()
    : terminate(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      dataMutex(CreateMutex(nullptr, FALSE, nullptr)),
      binsEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      lockHandles{terminate, dataMutex},
      binsHandles{terminate, binsEvent} {
  g_guard = this;
}

Guard::~Guard() {
  if (g_guard == this) g_guard = nullptr;
  CloseHandle(binsEvent);
  CloseHandle(dataMutex);
  CloseHandle(terminate);
}

Guard& Guard::Instance() {
  if (g_guard == nullptr) {
    std::fprintf(stderr, "Guard::Instance: no data lock was built\n");
    std::abort();
  }
  return *g_guard;
}

// Index 1 is the mutex. Terminate (0), queue input (2) and a time-out all give false. A thread
// that locks twice reaches depth 2 and must unlock twice.
bool Guard::Acquired(DWORD result) {
  // An abandoned mutex is owned by the waiter all the same.
  if (result != WAIT_OBJECT_0 + 1 && result != WAIT_ABANDONED_0 + 1) return false;
  DWORD me = GetCurrentThreadId();
  if (holder.load() == me) {
    ++depth;
  } else {
    holder.store(me);
    depth = 1;
  }
  return true;
}

bool Guard::Lock(DWORD milliseconds) {
  if (testRunning.load()) return false;
  return Acquired(WaitForMultipleObjects(2, lockHandles, FALSE, milliseconds));
}

bool Guard::LockMsg(DWORD milliseconds) {
  if (testRunning.load()) return false;
  return Acquired(MsgWaitForMultipleObjects(2, lockHandles, FALSE, milliseconds, kInputWithoutTimers));
}

bool Guard::LockForTest() {
  // Set before the wait, so that new Lock calls fail while the present holder finishes.
  testRunning.store(true);
  if (!Acquired(WaitForMultipleObjects(2, lockHandles, FALSE, INFINITE))) return false;
  testLockOwner.store(GetCurrentThreadId());
  return true;
}

void Guard::Unlock() {
  // The holder is cleared before the release; afterwards, another thread may already have stored
  // its own id.
  if (HeldByCurrentThread() && --depth == 0) holder.store(0);
  ReleaseMutex(dataMutex);
}

void Guard::UnlockForTest() {
  testLockOwner.store(0);
  Unlock();
  // Cleared last, so ordinary lockers stay out until the mutex is free.
  testRunning.store(false);
}

void Guard::EndFailedTest() { testRunning.store(false); }

bool Guard::HeldByCurrentThread() const { return holder.load() == GetCurrentThreadId(); }

bool Guard::TestLockHeld() const { return testLockOwner.load() == GetCurrentThreadId(); }

bool Guard::WaitTerminate(DWORD milliseconds) { return WaitForSingleObject(terminate, milliseconds) != WAIT_TIMEOUT; }

bool Guard::WaitBins() { return WaitForMultipleObjects(2, binsHandles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1; }

void Guard::SetTerminate() { SetEvent(terminate); }

void Guard::ResetTerminate() { ResetEvent(terminate); }

void Guard::EnableBins() { SetEvent(binsEvent); }

void Guard::DisableBins() { ResetEvent(binsEvent); }

bool Guard::IsBinsEnabled() { return WaitForSingleObject(binsEvent, 0) == WAIT_OBJECT_0; }

bool AutoLockData::Lock() {
  held_ = Guard::Instance().Lock(INFINITE);
  return held_;
}

bool AutoLockData::LockMsg() {
  held_ = Guard::Instance().LockMsg(INFINITE);
  return held_;
}

void AutoLockData::Unlock() {
  if (!held_) return;
  // Cleared so that the destructor does not release again after an explicit Unlock.
  held_ = false;
  Guard::Instance().Unlock();
}
