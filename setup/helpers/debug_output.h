#pragma once

// The library never shows a window: what it would show goes to the debugger output, and the
// install run also keeps a log, "c:\diag.txt".

#include <cstdarg>
#include <cstdio>

#include "platform/win32/win32_types.h"

namespace velarion::tvxusbvw {

inline constexpr std::size_t kDebugLineLength = 299;
inline constexpr std::size_t kMessageLength = 499;
inline constexpr const char* kInstallerCaption = "TVX DSL Modem Installer";

// Formats into a line of at most 299 characters for OutputDebugString.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message box replacement: "<caption># <text>" through DebugPrintf (caption "Debug" when
// null or empty), then the text alone (cut to 499 characters); reports the first button (1).
int DebugMessage(HWND window, const char* text, const char* caption, UINT style);
int DebugMessage(const char* text, const char* caption);

// The install run's log: made empty at the start of a run (never through a link), closed at
// its end; lines go nowhere while no run has it open or it could not be made.
class DiagLog {
 public:
  static void Open();
  static void Close();
  static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace velarion::tvxusbvw
