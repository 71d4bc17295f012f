/*
 * Keeps the table of window classes in the shared State, keyed by upper-cased name, so names that
 * differ only in case clash. Registering copies the caller's WNDCLASS and its strings into a
 * shared record, which the other functions read or erase. The instance handle plays no part in
 * finding a class.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/system_classes.h"
#include "platform/user/window_state.h"
#include "platform/win32/synch.h"

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Classes ----

ATOM RegisterClass(const WNDCLASS* window_class) {
  if (window_class == nullptr || window_class->lpszClassName == nullptr || window_class->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& state = TheState();
  core::LockGuard guard(state.lock);
  std::string key = ui::Upper(window_class->lpszClassName);
  if (state.classes.contains(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto record = std::make_shared<ui::WindowClass>();
  record->info = *window_class;
  record->name = window_class->lpszClassName;
  if (window_class->lpszMenuName != nullptr && !IS_INTRESOURCE(window_class->lpszMenuName)) {
    record->menu_name = window_class->lpszMenuName;
  }
  // The copied info still points at the caller's strings, so the class name and a non-empty menu
  // name are pointed at the record's own copies, which outlive the call. A null or numeric menu
  // name is kept as it is.
  record->info.lpszClassName = record->name.c_str();
  record->info.lpszMenuName = record->menu_name.empty() ? window_class->lpszMenuName : record->menu_name.c_str();
  state.classes[key] = record;
  return static_cast<ATOM>(0xC000 + state.classes.size());
}

BOOL UnregisterClass(LPCSTR class_name, HINSTANCE) {
  if (class_name == nullptr) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.classes.erase(ui::Upper(class_name)) > 0;
}


BOOL GetClassInfo(HINSTANCE, LPCSTR class_name, WNDCLASS* out) {
  auto found = ui::FindClass(class_name);
  if (!found || out == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *out = found->info;
  return TRUE;
}

int GetClassName(HWND window, LPSTR buffer, int size) {
  auto record = ui::Find(window);
  if (!record || buffer == nullptr || size <= 0) return 0;
  std::string name = record->window_class->name;
  // Leaves room for the terminator: "Button" with size 4 gives "But" and returns 3.
  int count = std::min<int>(static_cast<int>(name.size()), size - 1);
  std::memcpy(buffer, name.data(), static_cast<std::size_t>(count));
  buffer[count] = '\0';
  return count;
}
