/*
 * Builds, links and tears down windows in one shared table of records, and answers questions about
 * how they relate. A window stands either in its parent's child list or in the top-level list; an
 * owner is only a link held by the owned window. Creation registers the record first and then
 * sends the creation messages, so handlers can already look the window up; destruction sends its
 * messages first and removes the record last. The state lock covers changes to records and lists
 * and is released before a window procedure or hook runs, since those may call back into these
 * functions.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/cross_process.h"
#include "platform/user/menu.h"
#include "platform/user/system_classes.h"
#include "platform/user/window_state.h"
#include "platform/win32/crash.h"
#include "platform/win32/synch.h"

namespace velarion::ui {

// Recurses through owned windows and children. The local record pointer keeps the data alive while
// the procedures run, and a window that is already gone or already being destroyed is passed over,
// so a handler may destroy related windows itself.
void DestroyTree(HWND window) {
  State& state = TheState();
  auto record = Find(window);
  if (!record || record->destroying) return;
  // Set before any message goes out: a WM_DESTROY handler that destroys the same window again
  // returns at the check above instead of recursing without end.
  record->destroying = true;
  // Owned windows go first, then the window itself, then its children.
  std::vector<HWND> owned;
  {
    // Only handles are gathered under the lock. Destroying inside the loop would erase entries
    // from the map being walked.
    core::LockGuard guard(state.lock);
    for (auto& [key, other] : state.windows) {
      if (other->owner == window) owned.push_back(other->handle);
    }
  }
  for (HWND other : owned) DestroyTree(other);
  {
    // Capture, activation and focus are dropped before WM_DESTROY, so the handler and later input
    // no longer find the dying window there. Every queue is checked, not just that of the window's
    // own thread.
    core::LockGuard guard(state.lock);
    record->style &= ~WS_VISIBLE;
    if (state.capture == window) state.capture = nullptr;
    if (state.foreground == window) state.foreground = nullptr;
    for (auto& [thread, queue] : state.queues) {
      if (queue->active == window) queue->active = nullptr;
      if (queue->focus == window) queue->focus = nullptr;
    }
  }
  CallProcedure(window, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    core::LockGuard guard(state.lock);
    // Copied after WM_DESTROY, so children the handler destroyed are already absent. The copy is
    // needed because each child erases itself from this list as it goes.
    children = record->children;
  }
  for (HWND child : children) DestroyTree(child);
  CallProcedure(window, WM_NCDESTROY, 0, 0);
  WithdrawWindow(window);
  core::LockGuard guard(state.lock);
  // Timers go with the window; one left behind would name a handle that has no record.
  std::erase_if(state.timers, [&](const WindowTimer& timer) { return timer.window == window; });
  if (auto parent = FindLocked(state, record->parent)) std::erase(parent->children, window);
  std::erase(state.top_level, window);
  state.windows.erase(Key(window));
}

}  // namespace velarion::ui

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Creation and destruction ----

HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  auto window_class = ui::FindClass(class_name);
  if (!window_class) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  State& state = TheState();
  auto record = std::make_shared<Window>();
  bool child = (style & WS_CHILD) != 0;
  {
    // The parent is checked before anything is registered, so these failures leave nothing to
    // undo. A child style with a null parent and a handle that names no window get different error
    // codes.
    core::LockGuard guard(state.lock);
    auto parent_record = ui::FindLocked(state, parent);
    if (child && !parent_record) {
      SetLastError(parent == nullptr ? ERROR_TLW_WITH_WSCHILD : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (!child && parent != nullptr && !parent_record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  // The default marker in x settles y too, and the one in width settles height, whatever was
  // passed for them. With both markers the rectangle becomes {0, 0, 640, 480}.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  record->handle = ui::NewWindowHandle();
  record->window_class = window_class;
  record->procedure = window_class->info.lpfnWndProc;
  record->text = window_name != nullptr ? window_name : "";
  // WS_VISIBLE is held back so that the window stays hidden during its creation messages;
  // ShowWindow at the end acts on the caller's original style.
  record->style = style & ~WS_VISIBLE;
  record->ex_style = ex_style;
  record->rect = {x, y, x + width, y + height};
  record->thread = GetCurrentThreadId();
  record->process = GetCurrentProcessId();
  record->instance = instance;
  if (child) {
    record->parent = parent;
    // For a child the menu argument carries its numeric id, not a menu handle.
    record->id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(menu));
  } else {
    record->owner = parent;
    record->menu = menu;
  }
  HWND handle = record->handle;
  {
    core::LockGuard guard(state.lock);
    // Ownership is recorded against the root window: passing a button inside a dialog as the owner
    // makes the dialog the owner.
    if (record->owner != nullptr) record->owner = ui::RootLocked(state, record->owner);
    state.windows[ui::Key(handle)] = record;
    // The thread has a queue from its first window on: from then on it is expected to take
    // messages (a thread that never does is hung, HungLocked).
    ui::QueueLocked(state, record->thread);
    if (child) {
      ui::FindLocked(state, parent)->children.push_back(handle);
    } else {
      // New top-level windows go to the front of their list, which GetTopWindow reads as the top;
      // children go to the back of theirs.
      state.top_level.insert(state.top_level.begin(), handle);
    }
  }
  // A copy, so that a hook that replaces itself stays alive while it runs.
  if (ui::CreationHook hook = ui::t_creation_hook) hook(handle);
  CREATESTRUCT create{parameter, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                      window_name, class_name, ex_style};
  // Refusal takes the normal destruction path, so the window's links and timers are removed and
  // its procedure still gets WM_DESTROY and WM_NCDESTROY.
  auto fail = [&] {
    DestroyWindow(handle);
    return static_cast<HWND>(nullptr);
  };
  // The two refusals differ: WM_NCCREATE refuses with 0, WM_CREATE only with -1, so a WM_CREATE
  // handler that returns 0 succeeds.
  if (!SendMessage(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) return fail();
  if (SendMessage(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) return fail();
  // A handler may have destroyed the window and still reported success; the handle must not be
  // returned then.
  if (!IsWindow(handle)) return nullptr;
  RECT client;
  GetClientRect(handle, &client);
  SendMessage(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  ui::PublishTopLevel(handle);
  return handle;
}

HWND CreateWindow(LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  return CreateWindowEx(0, class_name, window_name, style, x, y, width, height, parent, menu, instance, parameter);
}

BOOL DestroyWindow(HWND window) {
  auto record = ui::Find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (record->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  // Read before the teardown, because DestroyTree clears the active window.
  bool was_active = GetActiveWindow() == window;
  HWND owner = record->owner;
  // Its copy of the system menu goes with it.
  GetSystemMenu(window, TRUE);
  ui::DestroyTree(window);
  // The owner of a closed pop-up takes the activation back, as a dialog's owner does.
  if (was_active && IsWindow(owner) && IsWindowVisible(owner)) SetActiveWindow(owner);
  return TRUE;
}

BOOL IsWindow(HWND window) { return ui::Find(window) != nullptr; }

BOOL IsChild(HWND parent, HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  // Climbs parent links only, so an owned window is not a child of its owner, and a window is not
  // a child of itself.
  while (record && record->parent != nullptr) {
    if (record->parent == parent) return TRUE;
    record = ui::FindLocked(state, record->parent);
  }
  return FALSE;
}

HWND GetParent(HWND window) {
  auto record = ui::Find(window);
  if (!record) return nullptr;
  return record->parent != nullptr ? record->parent : record->owner;
}

HWND SetParent(HWND window, HWND parent) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  auto new_parent = ui::FindLocked(state, parent);
  if (!record || (parent != nullptr && !new_parent)) return nullptr;
  // The window leaves both lists before joining one, which keeps it listed exactly once. A null
  // result means either failure or that it had no parent before.
  HWND previous = record->parent;
  if (auto old = ui::FindLocked(state, previous)) std::erase(old->children, window);
  std::erase(state.top_level, window);
  record->parent = parent;
  if (new_parent) {
    new_parent->children.push_back(window);
  } else {
    state.top_level.insert(state.top_level.begin(), window);
  }
  return previous;
}

HWND GetAncestor(HWND window, UINT flags) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record) return nullptr;
  if (flags == GA_PARENT) return record->parent;
  // Any flag other than GA_PARENT is answered with the root.
  return ui::RootLocked(state, window);
}

HWND GetWindow(HWND window, UINT command) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record) return nullptr;
  if (command == GW_CHILD) return record->children.empty() ? nullptr : record->children.front();
  if (command == GW_OWNER) return record->owner;
  auto parent = ui::FindLocked(state, record->parent);
  // Siblings are the parent's children, or the top-level list when there is no parent. For
  // siblings A, B, C, the next after B is C, the one before it is A, and the next after C is null.
  const std::vector<HWND>& siblings = parent ? parent->children : state.top_level;
  auto at = std::find(siblings.begin(), siblings.end(), window);
  if (at == siblings.end()) return nullptr;
  switch (command) {
    case GW_HWNDFIRST:
      return siblings.front();
    case GW_HWNDLAST:
      return siblings.back();
    case GW_HWNDNEXT:
      return at + 1 != siblings.end() ? *(at + 1) : nullptr;
    case GW_HWNDPREV:
      return at != siblings.begin() ? *(at - 1) : nullptr;
    default:
      return nullptr;
  }
}

HWND GetTopWindow(HWND window) {
  if (window == nullptr) {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    return state.top_level.empty() ? nullptr : state.top_level.front();
  }
  return GetWindow(window, GW_CHILD);
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(std::uintptr_t{0x10010}); }

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  auto record = ui::Find(window);
  if (!record) return 0;
  if (process_id != nullptr) *process_id = record->process;
  return record->thread;
}
