#pragma once

// Finding windows by class and title, and message numbers registered by name; both reach the
// windows and names of every process on the machine.

#include <vector>

#include "platform/user/user_types.h"

HWND FindWindow(LPCSTR class_name, LPCSTR window_name);
HWND FindWindowEx(HWND parent, HWND after, LPCSTR class_name, LPCSTR window_name);
// The same name gives the same number (0xC000 to 0xFFFF) in every process of the machine;
// names match without regard to case.
UINT RegisterWindowMessage(LPCSTR name);

using WNDENUMPROC = BOOL (*)(HWND window, LPARAM context);
// Calls the procedure for every top-level window, this process's in z-order and then those of
// the other processes, until it returns false. The list is taken before the first call.
BOOL EnumWindows(WNDENUMPROC procedure, LPARAM context);

namespace velarion::ui {
// Top-level windows of other running processes with that class and title (null: any).
std::vector<HWND> ForeignWindows(LPCSTR class_name, LPCSTR title);
}  // namespace velarion::ui
