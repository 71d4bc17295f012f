/*
 * Keeps each thread's mouse hooks as a list in its queue, newest first. Installing puts a hook at
 * the front, so CallNextHookEx passes a message on to the entry behind the caller's, the next
 * older one. The lists are part of the shared State and are read and changed under its lock.
 */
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

// ---- Hooks ----

HHOOK SetWindowsHookEx(int kind, HOOKPROC procedure, HINSTANCE, DWORD thread_id) {
  if (kind != WH_MOUSE || procedure == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Thread id 0 means the calling thread here, not every thread.
  auto queue = ui::QueueLocked(state, thread_id != 0 ? thread_id : GetCurrentThreadId());
  HHOOK handle = reinterpret_cast<HHOOK>(state.next_hook);
  state.next_hook += 4;
  queue->mouse_hooks.insert(queue->mouse_hooks.begin(), {handle, procedure});
  return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  for (auto& [thread, queue] : state.queues) {
    if (std::erase_if(queue->mouse_hooks, [&](const ui::Hook& entry) { return entry.handle == hook; }) > 0) {
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
  HOOKPROC next = nullptr;
  {
    auto queue = ui::MyQueue();
    State& state = TheState();
    core::LockGuard guard(state.lock);
    auto& hooks = queue->mouse_hooks;
    auto at = std::find_if(hooks.begin(), hooks.end(), [&](const ui::Hook& entry) { return entry.handle == hook; });
    if (at != hooks.end() && at + 1 != hooks.end()) next = (at + 1)->procedure;
  }
  // The lock is released by now, so it is not held while the hook's own code runs. The oldest
  // hook, or an unknown handle, gets 0.
  return next != nullptr ? next(code, wparam, lparam) : 0;
}
