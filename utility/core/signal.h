#pragma once

// A manual-reset event, made not signalled.

#include "platform/win32/windows.h"

class Signal {
 public:
  Signal();
  virtual ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Set();
  void Reset();
  // True unless the time ran out.
  bool Wait(DWORD milliseconds);
  bool IsSet() { return Wait(0); }

 private:
  HANDLE event;
};
