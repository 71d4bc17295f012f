#pragma once

// A platform thread that does not delete itself: created suspended at normal priority with
// the default stack, then resumed. Its owner waits for it and destroys the object.

#include "platform/win32/windows.h"

class WorkerThread {
 public:
  WorkerThread(LPTHREAD_START_ROUTINE function, LPVOID parameter);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  bool Started() const { return handle != nullptr; }
  bool IsRunning() const;
  // The exit code, STILL_ACTIVE while it runs.
  DWORD ExitCode() const;
  HANDLE Handle() const { return handle; }

 private:
  HANDLE handle = nullptr;
};
