/*
 * Puts the window system back to its starting state and offers small controls over it, such as the
 * screen size, the creation hook and the focus cues. A reset destroys the windows while their
 * records and classes still exist, then stops delivery from other processes, runs the reset steps,
 * and clears the shared State last. Steps added with AddResetStep stay for later resets.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/user/classic_colours.h"
#include "platform/user/cross_process.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "platform/user/message_box.h"
#include "platform/user/tray.h"
#include "platform/user/window_state.h"

namespace velarion::ui {
namespace {

struct ResetSteps {
  core::Lock lock;
  std::vector<ResetStep> steps VEL_GUARDED_BY(lock);
};
ResetSteps& TheResetSteps() {
  static ResetSteps* steps = new ResetSteps;
  return *steps;
}

// What tests scripted and what the program showed, which a new test starts without.
void ResetScripts() {
  ResetMessageBoxes();
  ResetMenus();
  ResetTray();
  ResetDialogTemplates();
  std::vector<ResetStep> above;
  {
    ResetSteps& steps = TheResetSteps();
    core::LockGuard guard(steps.lock);
    // The steps run from a copy, with the lock released, so a step may itself call AddResetStep.
    above = steps.steps;
  }
  for (ResetStep step : above) step();
}

}  // namespace

void AddResetStep(ResetStep step) {
  ResetSteps& steps = TheResetSteps();
  core::LockGuard guard(steps.lock);
  // Adding the same step twice keeps one entry, so it runs once per reset.
  if (std::find(steps.steps.begin(), steps.steps.end(), step) == steps.steps.end()) steps.steps.push_back(step);
}

void ResetWindowSystem() {
  State& state = TheState();
  std::vector<HWND> roots;
  {
    core::LockGuard guard(state.lock);
    roots = state.top_level;
  }
  for (HWND root : roots) {
    // Looked up again because destroying an earlier root also destroys the windows it owns, which
    // may be in this copied list.
    auto record = Find(root);
    if (record) DestroyTree(root);
  }
  // The receiver thread takes the window lock to deliver what it got; it is stopped first.
  ResetCrossProcess();
  ResetScripts();
  ResetSysColors();
  core::LockGuard guard(state.lock);
  state.windows.clear();
  state.top_level.clear();
  state.classes.clear();
  // Cleared along with the classes, so that the next FindClass registers the system's again.
  state.system_classes = false;
  state.queues.clear();
  state.timers.clear();
  state.next_thread_timer = 1;
  state.foreground = nullptr;
  state.capture = nullptr;
  state.cursor = {0, 0};
  state.screen = {1024, 768};
  state.keys.fill(false);
  state.focus_cues = false;
  state.last_click = {};
  state.cursor_shape = nullptr;
  state.beeps.clear();
  SetDoubleClickTime(0);
}

void SetScreenSize(int width, int height) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.screen = {width, height};
}

CreationHook SetCreationHook(CreationHook hook) {
  // The hook is thread-local: this replaces the calling thread's only, and the caller can put the
  // returned one back.
  CreationHook previous = std::move(t_creation_hook);
  t_creation_hook = std::move(hook);
  return previous;
}

WORD CurrentCursorId() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(state.cursor_shape) & 0xFFFF);
}

std::vector<UINT> Beeps() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.beeps;
}

}  // namespace velarion::ui

namespace velarion::ui {

bool FocusCuesShown() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.focus_cues;
}

void ShowFocusCues() {
  State& state = TheState();
  {
    core::LockGuard guard(state.lock);
    if (state.focus_cues) return;
    state.focus_cues = true;
  }
  // Done after the lock is released, since InvalidateRect takes the same lock.
  if (HWND focus = GetFocus()) InvalidateRect(focus, nullptr, TRUE);
}

}  // namespace velarion::ui
