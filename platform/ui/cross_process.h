#pragma once

// What joins the windows of several processes on one machine: window handles that are unique
// across the machine, the list of top-level windows that FindWindow reads, and the socket on
// which each process takes messages posted and sent to its windows. Everything lives in the
// machine's run/ folder.

#include <functional>

#include "platform/core/clock.h"
#include "platform/ui/ui_types.h"

namespace velarion::ui {

// A handle that no window of any process on the machine has.
HWND NewWindowHandle();
// Makes a top-level window known to other processes (again, after its text changed).
void PublishWindow(HWND window);
void WithdrawWindow(HWND window);
// A window of another process that is still running.
bool IsForeignWindow(HWND window);
BOOL PostForeignMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Waits on the machine clock up to the time-out; *timed_out tells when no answer came.
LRESULT SendForeignMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, core::Duration timeout,
                           bool* timed_out);
// Hands a message that another process sent to the thread of a window of this process;
// `done` gets the window's answer on that thread. False when the window is gone.
bool QueueSentFromOutside(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                          std::function<void(LRESULT)> done);
// Forgets this process's published windows and closes its socket.
void ResetCrossProcess();

}  // namespace velarion::ui
