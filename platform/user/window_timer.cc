#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/window_state.h"
#include "platform/win32/synch.h"

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Timers ----

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  State& state = TheState();
  DWORD thread = GetCurrentThreadId();
  if (window != nullptr) {
    auto record = ui::Find(window);
    if (!record || record->thread != thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  core::Duration period = std::chrono::milliseconds(std::max(elapse, USER_TIMER_MINIMUM));
  core::Instant due = ui::MachineClock().Now() + period;
  core::LockGuard guard(state.lock);
  if (window == nullptr) {
    // A timer without a window gets an id of its own, unless it replaces one of this thread's.
    bool replaces = id != 0 && std::any_of(state.timers.begin(), state.timers.end(), [&](const ui::WindowTimer& t) {
                      return t.window == nullptr && t.id == id && t.thread == thread;
                    });
    if (!replaces) id = state.next_thread_timer++;
  }
  std::erase_if(state.timers, [&](const ui::WindowTimer& t) {
    return t.window == window && t.id == id && (window != nullptr || t.thread == thread);
  });
  state.timers.push_back({window, id, thread, due, period, procedure});
  ui::WakeLocked(*ui::QueueLocked(state, thread));
  return window == nullptr ? id : (id != 0 ? id : 1);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  State& state = TheState();
  DWORD thread = GetCurrentThreadId();
  core::LockGuard guard(state.lock);
  auto removed = std::erase_if(state.timers, [&](const ui::WindowTimer& t) {
    return t.window == window && t.id == id && (window != nullptr || t.thread == thread);
  });
  // A WM_TIMER already queued for it would still arrive; timers are made at retrieval, so
  // nothing stays behind.
  return removed > 0;
}
