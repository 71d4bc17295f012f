/*
 * Reads and changes the data attached to a window: its numbered words, named properties and text.
 * Words and properties are read and written directly in the window's record under the state lock.
 * Text normally goes through messages, so the window's procedure decides what it is; only the
 * title of another process's window is read straight from the record.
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
#include "platform/win32/crash.h"
#include "platform/win32/synch.h"

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Window words, properties and text ----

LONG_PTR GetWindowLongPtr(HWND window, int index) {
  auto record = ui::Find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  State& state = TheState();
  core::LockGuard guard(state.lock);
  switch (index) {
    case GWL_WNDPROC:
      return reinterpret_cast<LONG_PTR>(record->procedure);
    case GWL_STYLE:
      // The cast through LONG makes the 32-bit value signed: a style of 0x80000000 comes back as
      // -2147483648.
      return static_cast<LONG>(record->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(record->ex_style);
    case GWL_ID:
      return record->id;
    case GWL_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(record->parent != nullptr ? record->parent : record->owner);
    case GWL_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(record->instance);
    default: {
      // Words without a field of their own live in a map by index, and one never set reads as 0,
      // the same value a failed call returns.
      auto found = record->longs.find(index);
      return found != record->longs.end() ? found->second : 0;
    }
  }
}

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  auto record = ui::Find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The old value is fetched before the lock is taken here, since the getter takes the lock
  // itself.
  LONG_PTR previous = GetWindowLongPtr(window, index);
  State& state = TheState();
  core::LockGuard guard(state.lock);
  switch (index) {
    case GWL_WNDPROC:
      record->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_STYLE:
      record->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      record->ex_style = static_cast<DWORD>(value);
      break;
    case GWL_ID:
      record->id = static_cast<UINT>(value);
      break;
    default:
      record->longs[index] = value;
  }
  return previous;
}

LONG GetWindowLong(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtr(window, index)); }
LONG SetWindowLong(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtr(window, index, value));
}

BOOL SetProp(HWND window, LPCSTR name, HANDLE value) {
  auto record = ui::Find(window);
  if (!record || name == nullptr) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // An existing entry is overwritten in place, which keeps one entry for each name; GetProp relies
  // on that when it stops at the first match.
  for (auto& [key, held] : record->properties) {
    if (ui::internal::SameText(key.c_str(), name)) {
      held = value;
      return TRUE;
    }
  }
  record->properties.emplace_back(name, value);
  return TRUE;
}

HANDLE GetProp(HWND window, LPCSTR name) {
  auto record = ui::Find(window);
  if (!record || name == nullptr) return nullptr;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  for (auto& [key, held] : record->properties) {
    if (ui::internal::SameText(key.c_str(), name)) return held;
  }
  return nullptr;
}

HANDLE RemoveProp(HWND window, LPCSTR name) {
  // The value is read first because erasing drops it. The handle is only handed back to the
  // caller, not closed.
  HANDLE value = GetProp(window, name);
  auto record = ui::Find(window);
  if (!record || name == nullptr) return nullptr;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  std::erase_if(record->properties, [&](auto& entry) { return ui::internal::SameText(entry.first.c_str(), name); });
  return value;
}

BOOL SetWindowText(HWND window, LPCSTR text) {
  if (!IsWindow(window)) return FALSE;
  // Null text is sent as an empty string, so the procedure always receives a readable pointer.
  return static_cast<BOOL>(SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : "")));
}

int GetWindowText(HWND window, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Terminated at once, so the caller has an empty string even when the window is gone or its
  // procedure writes nothing.
  buffer[0] = '\0';
  // Another process's window is not asked: its text is read as the system keeps it, so that a
  // program that hangs cannot hang whoever looks at its title.
  if (auto record = ui::Find(window); record && record->process != GetCurrentProcessId()) {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    // One byte is kept for the terminator: with size 5, "Untitled" gives "Unti" and the result is
    // 4.
    std::size_t length = std::min(record->text.size(), static_cast<std::size_t>(size - 1));
    record->text.copy(buffer, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
  }
  return static_cast<int>(SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND window) { return static_cast<int>(SendMessage(window, WM_GETTEXTLENGTH, 0, 0)); }
