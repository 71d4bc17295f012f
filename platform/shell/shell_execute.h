#pragma once

// The shell's ShellExecute: a recorder for tests, the help window for a help page of the
// machine's drive, or the desktop's opener (xdg-open).

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

// Above 32 for success, as the system gives; 2 (file not found) or 31 (no program) otherwise.
HINSTANCE ShellExecute(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);

namespace velarion::win32 {

struct ShellCall {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int show = 0;
};

// While recording, ShellExecute opens nothing: it notes the call and answers the given result.
void StartShellRecording(int result = 42);
void StopShellRecording();
std::vector<ShellCall> RecordedShellCalls();

}  // namespace velarion::win32
