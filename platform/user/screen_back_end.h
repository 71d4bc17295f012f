#pragma once

// A screen that shows the windows besides the window system's own pixels (a live display).
// The window system tells it when one of its threads is about to wait for messages, so that the
// screen can show what that thread's windows drew meanwhile, and when a thread painted a window
// at once (UpdateWindow), which a thread does before it blocks on work of its own; the pixels
// are still those of the headless rendering, so what a test reads back is what the screen shows.

#include <cstdint>

#include "platform/win32/win32_types.h"

namespace velarion::ui {

class ScreenBackEnd {
 public:
  virtual ~ScreenBackEnd() = default;
  // On the thread about to wait, outside any window procedure of its own.
  virtual void Idle() = 0;
  // On a thread that has just painted `window` at once and may not wait for messages for a
  // while: the screen shows the window's top-level window now rather than at the next wait.
  virtual void PaintedAtOnce(HWND window) = 0;
};

// Whether the calling thread has mouse or key input queued that it has not read yet; unlike
// GetQueueStatus it leaves the queue's "arrived since last looked" state alone.
bool InputWaiting();

// Installs the screen (null: none, the default); the caller keeps it alive while installed.
void SetScreenBackEnd(ScreenBackEnd* screen);

// Grows whenever a window procedure runs, a message is dispatched or a window is invalidated,
// except inside a QuietActivity on the same thread: so a screen redraws only after something
// happened, and its own drawing is not something happening.
std::uint64_t WindowActivity();
class QuietActivity {
 public:
  QuietActivity();
  ~QuietActivity();
  QuietActivity(const QuietActivity&) = delete;
  QuietActivity& operator=(const QuietActivity&) = delete;
};

}  // namespace velarion::ui
