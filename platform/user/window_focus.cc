/*
 * Shows, hides, enables, focuses and activates windows. The focus and the active window belong to
 * each thread's queue, while the foreground window, the capture and the top-level order sit in the
 * shared State under its lock. Showing a window can bring it to the foreground, which activates
 * it, and setting the focus first activates the window's root. Messages go out only with that lock
 * released, since a handler can call straight back in here and move the focus or activation
 * meanwhile.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/cross_process.h"
#include "platform/user/window_state.h"
#include "platform/win32/synch.h"

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Visibility, enabling, focus and activation ----

namespace velarion::ui {
bool AskWindowPosChanging(HWND window, bool show) {
  // The window may take the show or hide out of the request; it then stays as it is.
  UINT wanted = show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
  WINDOWPOS position{window, nullptr, 0, 0, 0, 0, wanted | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER};
  SendMessage(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
  // Only the show or hide bit is read back; a handler's changes to the other fields have no effect
  // here.
  return (position.flags & wanted) != 0;
}
}  // namespace velarion::ui

namespace velarion::ui {
// Returns whether the window was visible before, not whether the call worked. With asked true the
// WM_WINDOWPOSCHANGING question is skipped, because SetWindowPos has already put it to the window.
BOOL ShowWindowAsked(HWND window, int command, bool asked) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  bool was_visible;
  // Minimizing is handled as hiding: it clears WS_VISIBLE and gives up activation and focus like
  // SW_HIDE.
  bool show = command != SW_HIDE && command != SW_MINIMIZE;
  {
    core::LockGuard guard(state.lock);
    was_visible = (record->style & WS_VISIBLE) != 0;
  }
  if (!asked && was_visible != show && !ui::AskWindowPosChanging(window, show)) return was_visible;
  {
    core::LockGuard guard(state.lock);
    if (show) {
      record->style |= WS_VISIBLE;
    } else {
      record->style &= ~WS_VISIBLE;
    }
  }
  if (was_visible != show) {
    SendMessage(window, WM_SHOWWINDOW, show, 0);
    if (show) InvalidateRect(window, nullptr, TRUE);
  }
  bool top_level = ui::IsTopLevel(*record);
  if (top_level && show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && !was_visible &&
      (record->ex_style & WS_EX_TOOLWINDOW) == 0) {
    SetForegroundWindow(window);
  }
  // A hidden active window hands activation to its owner if that is visible, so hiding a dialog
  // returns the user to the window that owns it.
  if (top_level && !show && GetActiveWindow() == window) {
    HWND owner = record->owner;
    if (IsWindow(owner) && IsWindowVisible(owner)) {
      SetActiveWindow(owner);
    } else {
      SetActiveWindow(nullptr);
    }
  }
  if (!show && (GetFocus() == window || IsChild(window, GetFocus()))) {
    HWND parent = GetParent(window);
    if (!top_level && IsWindow(parent)) SetFocus(parent);
  }
  return was_visible;
}
}  // namespace velarion::ui

BOOL ShowWindow(HWND window, int command) {
  if (!ui::Find(window) && ui::IsForeignWindow(window)) {
    ui::PostForeignMessage(window, ui::kShowFromOutside, static_cast<WPARAM>(command), 0);
    return FALSE;
  }
  return ui::ShowWindowAsked(window, command, false);
}

BOOL IsWindowVisible(HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  return record && ui::VisibleLocked(state, *record);
}

BOOL EnableWindow(HWND window, BOOL enable) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  bool was_disabled;
  {
    core::LockGuard guard(state.lock);
    was_disabled = (record->style & WS_DISABLED) != 0;
    if (enable) {
      record->style &= ~WS_DISABLED;
    } else {
      record->style |= WS_DISABLED;
    }
  }
  // The two flags have opposite meanings, so equal values mean a change: was_disabled true with
  // enable true has just been enabled. A call that changes nothing sends no message.
  if (was_disabled == static_cast<bool>(enable)) {
    if (!enable && GetFocus() == window) SetFocus(nullptr);
    SendMessage(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    InvalidateRect(window, nullptr, TRUE);
  }
  return was_disabled;
}

BOOL IsWindowEnabled(HWND window) {
  auto record = ui::Find(window);
  return record && (record->style & WS_DISABLED) == 0;
}

HWND GetFocus() { return ui::MyQueue()->focus; }

HWND SetFocus(HWND window) {
  auto queue = ui::MyQueue();
  HWND previous = queue->focus;
  if (window != nullptr) {
    auto record = ui::Find(window);
    // Focus stays within the calling thread's queue: a window of another thread is refused and
    // nothing changes.
    if (!record || record->thread != queue->id) return nullptr;
    State& state = TheState();
    HWND root;
    {
      core::LockGuard guard(state.lock);
      root = ui::RootLocked(state, window);
    }
    if (queue->active != root) SetActiveWindow(root);
  }
  if (previous == window) return previous;
  // A handler of WM_KILLFOCUS may move the focus itself: a message box it raises takes the
  // focus and gives it back. The window that holds it then loses it in turn, so the handler
  // runs again, as on the platform; a few rounds at most, so handlers that keep moving it
  // cannot hold the thread here.
  constexpr int kMostRounds = 4;
  HWND losing = previous;
  for (int round = 0; losing != nullptr && round < kMostRounds; ++round) {
    unsigned moves = queue->focus_moves;
    SendMessage(losing, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    // An unchanged counter means the handler left the focus alone. If it rose, say from 7 to 8,
    // the focus has moved meanwhile, and a window that now holds it must hear WM_KILLFOCUS too.
    if (queue->focus_moves == moves) break;
    losing = queue->focus;
    // A nested call has already moved the focus to window, so going on would repeat its
    // WM_SETFOCUS.
    if (losing == window) return previous;
  }
  // Set before WM_SETFOCUS goes out, so a handler that calls GetFocus sees the new window.
  queue->focus = window;
  ++queue->focus_moves;
  if (window != nullptr) SendMessage(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(losing), 0);
  return previous;
}

HWND GetActiveWindow() { return ui::MyQueue()->active; }

HWND SetActiveWindow(HWND window) {
  auto queue = ui::MyQueue();
  HWND previous = queue->active;
  if (window != nullptr) {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    window = ui::RootLocked(state, window);
  }
  if (previous == window) return previous;
  State& state = TheState();
  if (previous != nullptr && IsWindow(previous)) {
    SendMessage(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(window));
  }
  queue->active = window;
  // Deactivating drops the focus without a WM_KILLFOCUS but still counts as a move, so a SetFocus
  // waiting on a handler notices.
  if (window == nullptr) {
    queue->focus = nullptr;
    ++queue->focus_moves;
    return previous;
  }
  bool became_foreground;
  HWND old_foreground;
  {
    core::LockGuard guard(state.lock);
    old_foreground = state.foreground;
    // True when the foreground was empty, gone or another thread's. Switching between two windows
    // of this thread leaves it false, so WM_ACTIVATEAPP is not repeated.
    became_foreground = old_foreground == nullptr || ui::FindLocked(state, old_foreground) == nullptr ||
                        ui::FindLocked(state, old_foreground)->thread != queue->id;
    state.foreground = window;
    auto at = std::find(state.top_level.begin(), state.top_level.end(), window);
    // Moves the window to the front and keeps the others in order: activating C in A, B, C gives
    // C, A, B.
    if (at != state.top_level.end()) std::rotate(state.top_level.begin(), at, at + 1);
  }
  if (became_foreground) {
    // The handles are copied out under the lock, because a WM_ACTIVATEAPP handler may create or
    // destroy windows while the loop below sends.
    std::vector<HWND> mine;
    {
      core::LockGuard guard(state.lock);
      for (HWND handle : state.top_level) {
        auto record = ui::FindLocked(state, handle);
        if (record && record->thread == queue->id) mine.push_back(handle);
      }
    }
    for (HWND handle : mine) SendMessage(handle, WM_ACTIVATEAPP, TRUE, 0);
  }
  SendMessage(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(previous));
  return previous;
}

BOOL SetForegroundWindow(HWND window) {
  auto record = ui::Find(window);
  if (!record && ui::IsForeignWindow(window)) return ui::PostForeignMessage(window, ui::kForegroundFromOutside, 0, 0);
  if (!record) return FALSE;
  State& state = TheState();
  HWND root;
  DWORD thread;
  std::shared_ptr<ui::ThreadQueue> other;
  {
    core::LockGuard guard(state.lock);
    root = ui::RootLocked(state, window);
    thread = ui::FindLocked(state, root)->thread;
    auto old = ui::FindLocked(state, state.foreground);
    // Stays empty when the same thread keeps the foreground, and then no window is told that its
    // application lost it.
    if (old && old->thread != thread) other = ui::QueueLocked(state, old->thread);
  }
  if (other) {
    // The previous foreground thread loses its active window.
    HWND lost = other->active;
    other->active = nullptr;
    other->focus = nullptr;
    if (lost != nullptr) ui::NotifyWindow(lost, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(root));
    if (lost != nullptr) ui::NotifyWindow(lost, WM_ACTIVATEAPP, FALSE, 0);
  }
  if (thread == GetCurrentThreadId()) {
    SetActiveWindow(root);
  } else {
    // SetActiveWindow works on the calling thread's queue, so a window of another thread is
    // recorded in that thread's queue directly.
    core::LockGuard guard(state.lock);
    state.foreground = root;
    ui::QueueLocked(state, thread)->active = root;
  }
  return TRUE;
}

HWND GetForegroundWindow() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.foreground;
}

// One capture slot serves every thread; passing null empties it just as ReleaseCapture does.
HWND SetCapture(HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  HWND previous = state.capture;
  state.capture = window;
  return previous;
}

BOOL ReleaseCapture() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.capture = nullptr;
  return TRUE;
}

HWND GetCapture() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.capture;
}

namespace velarion::ui {
// Takes focus, activation and foreground away from every queue at once. The handles are gathered
// and the queues cleared under the lock before the first notice goes out, and the WM_KILLFOCUS
// notices come before the deactivation ones.
void ActivateOtherApplication() {
  State& state = TheState();
  std::vector<std::pair<HWND, DWORD>> lost;
  std::vector<HWND> unfocused;
  {
    core::LockGuard guard(state.lock);
    for (auto& [thread, queue] : state.queues) {
      if (queue->focus != nullptr) unfocused.push_back(queue->focus);
      if (queue->active != nullptr) lost.emplace_back(queue->active, thread);
      queue->active = nullptr;
      queue->focus = nullptr;
    }
    state.foreground = nullptr;
  }
  for (HWND window : unfocused) NotifyWindow(window, WM_KILLFOCUS, 0, 0);
  for (auto& [window, thread] : lost) {
    NotifyWindow(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    NotifyWindow(window, WM_ACTIVATEAPP, FALSE, 0);
  }
}
}  // namespace velarion::ui
