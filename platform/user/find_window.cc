/*
 * Searches for windows by class and title, and enumerates top-level windows. This process's
 * windows are walked first through GetWindow, then the list that ForeignWindows gives for the
 * other processes. FindWindow is the same search with no parent and no starting point, so it
 * returns the first match.
 */
#include "platform/user/find_window.h"

#include "platform/user/system_classes.h"
#include "platform/user/window.h"

using namespace velarion;

// `after` resumes a search: windows up to and including it are skipped, so passing each result
// back in steps through the matches. The flag carries over from the first loop to the second. With
// a parent the foreign list is not searched.
HWND FindWindowEx(HWND parent, HWND after, LPCSTR class_name, LPCSTR window_name) {
  // This process's windows in z-order, then those of the others.
  bool passed = after == nullptr;
  auto matches = [&](HWND window) {
    char name[256];
    if (class_name != nullptr) {
      GetClassName(window, name, sizeof name);
      if (!ui::internal::SameText(name, class_name)) return false;
    }
    if (window_name != nullptr) {
      char text[512];
      GetWindowText(window, text, sizeof text);
      if (!ui::internal::SameText(text, window_name)) return false;
    }
    return true;
  };
  for (HWND window = parent != nullptr ? GetWindow(parent, GW_CHILD) : GetTopWindow(nullptr); window != nullptr;
       window = GetWindow(window, GW_HWNDNEXT)) {
    if (!passed) {
      passed = window == after;
      continue;
    }
    if (matches(window)) return window;
  }
  if (parent != nullptr) return nullptr;
  for (HWND window : ui::ForeignWindows(class_name, window_name)) {
    if (!passed) {
      passed = window == after;
      continue;
    }
    return window;
  }
  return nullptr;
}

BOOL EnumWindows(WNDENUMPROC procedure, LPARAM context) {
  if (procedure == nullptr) return FALSE;
  std::vector<HWND> windows;
  for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT)) {
    windows.push_back(window);
  }
  for (HWND window : ui::ForeignWindows(nullptr, nullptr)) windows.push_back(window);
  for (HWND window : windows) {
    if (!procedure(window, context)) break;
  }
  return TRUE;
}

HWND FindWindow(LPCSTR class_name, LPCSTR window_name) {
  return FindWindowEx(nullptr, nullptr, class_name, window_name);
}
