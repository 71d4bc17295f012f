/*
 * Counts nested wait cursors under one lock, showing the hourglass at each begin and putting the
 * saved cursor back at the last end.
 */
#include "platform/user/wait_cursor.h"

#include "platform/core/lock.h"
#include "platform/user/window.h"

namespace {

velarion::core::Lock g_lock;
int g_depth VEL_GUARDED_BY(g_lock) = 0;
HCURSOR g_restore VEL_GUARDED_BY(g_lock) = nullptr;

}  // namespace

void BeginWaitCursor() {
  velarion::core::LockGuard guard(g_lock);
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  // A nested Begin normally gets the hourglass back as previous, so saving it would lose the real
  // cursor.
  if (g_depth++ == 0) g_restore = previous;
}

void EndWaitCursor() {
  velarion::core::LockGuard guard(g_lock);
  if (g_depth == 0) return;
  if (--g_depth == 0) SetCursor(g_restore);
}

void RestoreWaitCursor() {
  velarion::core::LockGuard guard(g_lock);
  if (g_depth > 0) SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

namespace velarion::ui {

int WaitCursorDepth() {
  core::LockGuard guard(g_lock);
  return g_depth;
}

}  // namespace velarion::ui
