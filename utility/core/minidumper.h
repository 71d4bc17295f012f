#pragma once

// Leaves a minidump in the temporary folder when the program dies of an unhandled exception.

#include "platform/win32/windows.h"

class MiniDumper {
 public:
  // Copies the names that are given and installs TopLevelFilter; the filter stays installed
  // after the object is gone.
  MiniDumper(LPCSTR application_name, LPCSTR dump_name);
  virtual ~MiniDumper() = default;

  static void SetAppName(LPCSTR name);
  static void SetDumpName(LPCSTR name);
  static LONG TopLevelFilter(EXCEPTION_POINTERS* pointers);

  // What the buffers hold, for tests.
  static const char* AppName();
  static const char* DumpName();
};
