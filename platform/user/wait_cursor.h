#pragma once

// The class library's wait cursor: the hourglass while a long operation runs on the
// user-interface thread. Begin and End nest; the cursor before the outermost Begin comes
// back at the last End.

#include "platform/user/user_types.h"

void BeginWaitCursor();
void EndWaitCursor();
// Shows the hourglass again (a dialog shown meanwhile may have changed the cursor).
void RestoreWaitCursor();

// Shows the hourglass for its lifetime.
class CWaitCursor {
 public:
  CWaitCursor() { BeginWaitCursor(); }
  ~CWaitCursor() { EndWaitCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
  void Restore() { RestoreWaitCursor(); }
};

namespace velarion::ui {

// How many Begins are not yet ended; for tests.
int WaitCursorDepth();

}  // namespace velarion::ui
