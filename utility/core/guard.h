#pragma once

// The utility's one data lock. Every device transaction and every touch of a modem's worker
// record happens while its recursive mutex is held; the terminate event stops the workers,
// the bins event switches the per-tone scan on and off, and the test flag keeps everybody
// out while a spectrum or quiet-line test holds the line.
//
// The program builds one Guard among its process-wide objects; a test builds one on its
// machine. While it lives it is the one `Guard::Instance` returns.

#include <atomic>

#include "platform/core/thread_annotations.h"
#include "platform/win32/windows.h"

class VEL_CAPABILITY("mutex") Guard {
 public:
  Guard();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // The process-wide lock; there must be one.
  static Guard& Instance();

  // False at once while a test holds the line; else waits up to the time for the mutex or
  // terminate (terminate wins when both are signalled). True only when the mutex was taken.
  bool Lock(DWORD milliseconds) VEL_TRY_ACQUIRE(true);
  // As Lock, but also gives up when input (anything but a timer message) arrives in the
  // calling thread's queue.
  bool LockMsg(DWORD milliseconds) VEL_TRY_ACQUIRE(true);
  // Sets the test flag first, then waits without limit for the mutex or terminate. The flag
  // stays set either way; only a true result leaves the mutex held.
  bool LockForTest() VEL_TRY_ACQUIRE(true);
  void Unlock() VEL_RELEASE();
  // Releases the mutex that LockForTest took, then clears the test flag.
  void UnlockForTest() VEL_RELEASE();
  // Clears the test flag of a LockForTest that did not get the mutex; nothing to release.
  void EndFailedTest();

  bool WaitTerminate(DWORD milliseconds);
  // True when the bins event came, false on terminate.
  bool WaitBins();
  bool IsTestRunning() const { return testRunning.load(); }
  void SetTerminate();
  void ResetTerminate();
  void EnableBins();
  void DisableBins();
  bool IsBinsEnabled();

  // Who holds the mutex: 0 when nobody. Tests read it; the test ends use it to release only
  // a mutex the calling thread took.
  DWORD Holder() const { return holder.load(); }
  bool HeldByCurrentThread() const;
  // True on the thread whose LockForTest got the mutex, until its UnlockForTest.
  bool TestLockHeld() const;

  // Lets the thread-safety analysis know a caller's contract holds (a step operation whose
  // caller took the lock).
  void AssertHeld() const VEL_THREAD_ANNOTATION(assert_capability(this)) {}

 private:
  // Waits for either of lockHandles; one success records the holder and its depth.
  bool Acquired(DWORD result);

  HANDLE terminate;
  HANDLE dataMutex;
  HANDLE binsEvent;
  std::atomic<bool> testRunning{false};
  // The order inside each pair matters: a wait reports the lowest signalled index, so once
  // terminate is set every lock attempt sees it first and fails.
  HANDLE lockHandles[2];
  HANDLE binsHandles[2];

  std::atomic<DWORD> holder{0};
  // Depth of the holder's recursive takes; only the holder touches it.
  int depth = 0;
  std::atomic<DWORD> testLockOwner{0};
};

// Marks the step operations whose caller holds the data lock.
#define VEL_REQUIRES_DATA_LOCK VEL_REQUIRES(Guard::Instance())

// The modem operations' scope lock: whatever it took is released at the end of its scope.
// After a successful Lock the caller holds the data lock; the analysis is told so (a failed
// Lock returns at once in every caller, touching nothing).
class AutoLockData {
 public:
  AutoLockData() = default;
  ~AutoLockData() { Unlock(); }
  AutoLockData(const AutoLockData&) = delete;
  AutoLockData& operator=(const AutoLockData&) = delete;

  // Guard::Lock and Guard::LockMsg without a time limit.
  bool Lock() VEL_THREAD_ANNOTATION(assert_capability(Guard::Instance()));
  bool LockMsg() VEL_THREAD_ANNOTATION(assert_capability(Guard::Instance()));
  void Unlock() VEL_NO_THREAD_SAFETY_ANALYSIS;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};
