/*
 * Answers what a program asks about the screen, the pointer and the keys. Fixed sizes are
 * constants, while the screen size, pointer, key table and beep list live in the shared State and
 * are touched only under its lock. The double-click time is kept apart in an atomic. Cursor and
 * icon handles are numbers made from a resource id, and no image is loaded here. Key state comes
 * in two views: what the calling thread's messages have told it, and the shared table as it
 * stands.
 */
#include <atomic>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/icon_resource.h"
#include "platform/user/window_state.h"
#include "platform/win32/synch.h"

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Screen, cursor and keys ----

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      State& state = TheState();
      core::LockGuard guard(state.lock);
      return index == SM_CXSCREEN ? state.screen.cx : state.screen.cy;
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 16;
    case SM_CYCAPTION:
      return 19;
    case SM_CYSMCAPTION:
      return 15;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYMENU:
      return 19;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      // An unlisted index gives 0, which a caller cannot tell from a real size of 0.
      return 0;
  }
}

namespace {
// Read while the injected-input code holds the window lock, so it has no lock of its own.
std::atomic<UINT> g_double_click_time{500};
}  // namespace

UINT GetDoubleClickTime() { return g_double_click_time.load(std::memory_order_relaxed); }

BOOL SetDoubleClickTime(UINT milliseconds) {
  // Zero asks for the default and is stored as 500, so a reader never gets 0.
  g_double_click_time.store(milliseconds == 0 ? 500 : milliseconds, std::memory_order_relaxed);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  *point = state.cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // The last pixel is one less than the size: on a screen 800 wide, 900 becomes 799 and -5 becomes
  // 0. The screen must be at least 1 by 1, since std::clamp needs its bounds in order.
  state.cursor = {std::clamp(x, 0, state.screen.cx - 1), std::clamp(y, 0, state.screen.cy - 1)};
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  HCURSOR previous = state.cursor_shape;
  state.cursor_shape = cursor;
  return previous;
}

HCURSOR GetCursor() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.cursor_shape;
}

// A cursor or icon handle carries its module and resource number, so that what was shown can
// be told; without an instance it names the system's own.
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
  // Only numbered resources are supported; a name given as text yields null.
  if (!IS_INTRESOURCE(name)) return nullptr;
  std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != nullptr) return reinterpret_cast<HCURSOR>(velarion::ui::ModuleIconHandle(instance, static_cast<WORD>(id)));
  // The added high bit keeps the handle non-null even for id 0: 32512 (0x7F00) gives 0x1007F00.
  return reinterpret_cast<HCURSOR>(0x1000000 | id);
}

// HCURSOR is an alias of HICON, so one routine makes both kinds of handle.
HICON LoadIcon(HINSTANCE instance, LPCSTR name) { return LoadCursor(instance, name); }

BOOL MessageBeep(UINT type) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.beeps.push_back(type);
  return TRUE;
}

SHORT GetKeyState(int key) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Keeps the index within 256 entries, so 0x141 reads entry 0x41.
  std::size_t index = static_cast<std::size_t>(key) & 0xFF;
  // The mouse buttons as they are now; the keys as the thread's key messages left them.
  if (index != VK_LBUTTON && index != VK_RBUTTON) {
    // A thread with no queue, or one whose queue does not follow keys, falls through to the shared
    // table.
    auto queue = state.queues.find(GetCurrentThreadId());
    if (queue != state.queues.end() && queue->second->keys_followed) {
      // 0x8000 is the sign bit of a SHORT, so callers may test for a negative result. The low
      // toggle bit is not reported.
      return queue->second->keys[index] ? static_cast<SHORT>(0x8000) : 0;
    }
  }
  return state.keys[index] ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int key) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Skips the thread's own key record, so the answer can differ from GetKeyState.
  return state.keys[static_cast<std::size_t>(key) & 0xFF] ? static_cast<SHORT>(0x8000) : 0;
}
