/*
 * Turns simulated mouse and keyboard actions into messages on the queue of the thread that owns
 * the target window. Mouse input goes to the capture window or else the one under the cursor; keys
 * go to the focus of the foreground window's thread. The key table in the shared State supplies
 * the button and Alt bits of those messages, so the order of SetKey and queueing matters in the
 * press and release functions. Clicks and key presses are built from those.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/window_state.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Injected input ----

namespace velarion::ui {
namespace {

void QueueMouse(UINT message, WPARAM keys) {
  State& state = TheState();
  HWND target;
  POINT at;
  {
    core::LockGuard guard(state.lock);
    at = state.cursor;
  }
  target = GetCapture();
  bool captured = target != nullptr;
  if (target == nullptr) target = WindowFromPoint(at);
  if (target == nullptr) return;
  // A disabled window's clicks reach nobody; its enabled ancestor does not get them either.
  if (message != WM_MOUSEMOVE && !IsWindowEnabled(target)) return;
  POINT client = at;
  ScreenToClient(target, &client);
  if (message == WM_LBUTTONDOWN) {
    // The close box that a top-level window draws in its own caption closes it, as the
    // system's caption does.
    RECT whole{};
    GetWindowRect(target, &whole);
    // The box is tested in coordinates relative to the window's corner, not its client area. A
    // press on it posts only the close command, with no button message.
    RECT close = CloseBoxRect(target);
    POINT in_window{at.x - whole.left, at.y - whole.top};
    if (PtInRect(&close, in_window)) {
      PostMessage(target, WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    }
  }
  auto style = static_cast<DWORD>(GetWindowLong(target, GWL_STYLE));
  RECT client_area{};
  GetClientRect(target, &client_area);
  // WS_CAPTION is made of two style bits, so the whole mask is compared; a window with just a
  // border must not count. A capturing window gets client messages even for points outside its
  // client area, which keeps a drag going.
  if (!captured && (style & WS_CHILD) == 0 && (style & WS_CAPTION) == WS_CAPTION && !PtInRect(&client_area, client)) {
    // The caption or frame a top-level window draws itself: the system's part of the window,
    // not its client, so the window sees no client click there (a press still activates it).
    POINT corner{0, 0};
    ClientToScreen(target, &corner);
    // Above the client area and between its sides is caption, the rest is border. With the client
    // corner at (100, 50) and a width of 200, (150, 40) is HTCAPTION and (95, 40) is HTBORDER.
    WPARAM hit = at.y < corner.y && at.x >= corner.x && at.x < corner.x + client_area.right ? HTCAPTION : HTBORDER;
    UINT non_client = message == WM_MOUSEMOVE     ? WM_NCMOUSEMOVE
                      : message == WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN
                      : message == WM_LBUTTONUP   ? WM_NCLBUTTONUP
                      : message == WM_RBUTTONDOWN ? WM_NCRBUTTONDOWN
                                                  : WM_NCRBUTTONUP;
    core::LockGuard guard(state.lock);
    auto record = FindLocked(state, target);
    if (!record) return;
    // Non-client messages carry screen coordinates, where the client ones below carry client
    // coordinates.
    PostToQueueLocked(state, record->thread,
                      MSG{target, non_client, hit, MAKELPARAM(at.x, at.y), Milliseconds(MachineClock().Now()), at});
    return;
  }
  core::LockGuard guard(state.lock);
  auto record = FindLocked(state, target);
  // The lock was not held while the target was chosen, so the window may be gone by now.
  if (!record) return;
  Instant now = MachineClock().Now();
  if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
    LastClick& last = state.last_click;
    bool near = std::abs(last.at.x - at.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                std::abs(last.at.y - at.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    bool in_time = now - last.when <= std::chrono::milliseconds(GetDoubleClickTime());
    if (last.message == message && last.window == target && near && in_time &&
        (record->window_class->info.style & CS_DBLCLKS)) {
      // Forgetting the click makes a third quick press start a new pair instead of a second double
      // click.
      last = {};
      message = message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
    } else {
      last = {message, target, now, at};
    }
  }
  PostToQueueLocked(state, record->thread, MSG{target, message, keys, MAKELPARAM(client.x, client.y), Milliseconds(now), at});
}

WPARAM MouseKeysLocked(State& state) VEL_REQUIRES(state.lock) {
  WPARAM keys = 0;
  if (state.keys[VK_LBUTTON]) keys |= MK_LBUTTON;
  if (state.keys[VK_RBUTTON]) keys |= MK_RBUTTON;
  return keys;
}

WPARAM MouseKeys() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return MouseKeysLocked(state);
}

void SetKey(int key, bool down) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.keys[static_cast<std::size_t>(key) & 0xFF] = down;
}

void QueueKey(int key, bool down) {
  State& state = TheState();
  bool alt;
  {
    core::LockGuard guard(state.lock);
    alt = state.keys[VK_MENU];
  }
  HWND target = nullptr;
  DWORD thread = 0;
  {
    core::LockGuard guard(state.lock);
    auto foreground = FindLocked(state, state.foreground);
    if (foreground) {
      auto queue = QueueLocked(state, foreground->thread);
      target = queue->focus != nullptr ? queue->focus : queue->active;
      thread = foreground->thread;
    }
  }
  if (target == nullptr) return;
  // Keys pressed with Alt (and Alt itself) are system keys.
  bool system = alt || key == VK_MENU;
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // Bit 0 is a repeat count of one; a release also sets bits 30 and 31, for a key that was down
  // and is now going up.
  LPARAM lparam = 1 | (alt ? KF_ALTDOWN_LPARAM : 0) | (down ? 0 : static_cast<LPARAM>(0xC0000000u));
  core::LockGuard guard(state.lock);
  PostToQueueLocked(state, thread, MSG{target, message, static_cast<WPARAM>(key), lparam,
                                       Milliseconds(MachineClock().Now()), state.cursor});
}

}  // namespace

// The cursor is set first because QueueMouse aims at the stored position.
void MoveMouse(POINT to) {
  SetCursorPos(to.x, to.y);
  QueueMouse(WM_MOUSEMOVE, MouseKeys());
}

// The button is marked down before queueing, so the press message includes its own button bit;
// ReleaseMouse clears it first, so the release message does not.
void PressMouse(MouseButton button) {
  SetKey(button == MouseButton::Left ? VK_LBUTTON : VK_RBUTTON, true);
  QueueMouse(button == MouseButton::Left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, MouseKeys());
}

void ReleaseMouse(MouseButton button) {
  SetKey(button == MouseButton::Left ? VK_LBUTTON : VK_RBUTTON, false);
  QueueMouse(button == MouseButton::Left ? WM_LBUTTONUP : WM_RBUTTONUP, MouseKeys());
}

void Click(POINT at, MouseButton button) {
  POINT now;
  GetCursorPos(&now);
  if (now.x != at.x || now.y != at.y) MoveMouse(at);
  PressMouse(button);
  ReleaseMouse(button);
}

// QueueMouse turns the second press into a double click only if the window's class has CS_DBLCLKS;
// otherwise the window sees two plain clicks.
void DoubleClick(POINT at) {
  Click(at);
  Click(at);
}

// Queued before the table changes, while KeyUp changes the table first. Either way Alt's own
// messages go out without the Alt bit, and are system keys through the VK_MENU test alone.
void KeyDown(int virtual_key) {
  QueueKey(virtual_key, true);
  SetKey(virtual_key, true);
}

void KeyUp(int virtual_key) {
  SetKey(virtual_key, false);
  QueueKey(virtual_key, false);
}

void PressKey(int virtual_key) {
  KeyDown(virtual_key);
  KeyUp(virtual_key);
}

// Alt stays down around both halves of the key, so its press and its release are both system
// messages.
void PressAltKey(int virtual_key) {
  KeyDown(VK_MENU);
  PressKey(virtual_key);
  KeyUp(VK_MENU);
}

}  // namespace velarion::ui
