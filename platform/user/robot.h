#pragma once

// The test robot: what a person at the screen does and sees, for tests of programs built on
// the window system. It finds controls by id under a window (the pages of a sheet are its
// children), clicks and keys them with injected input, and reads back texts, states and
// pixels. Steps meant to run inside a modal loop are queued with After; Settle dispatches
// what is queued the way a modal loop does (the windows' own key handling first).

#include <functional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/user/window_system.h"

namespace velarion::ui::robot {

// Runs the step after the delay on the machine clock, from whatever loop the thread is in.
void After(UINT milliseconds, std::function<void()> step);
// Dispatches the thread's queued messages, each offered to its windows' key handling first.
int Settle();
// What that key handling is: the class library gives its walk over the windows' objects
// (PreTranslateMessage) when it is linked; without it every message is dispatched.
using KeyHandling = bool (*)(MSG* message);
void SetKeyHandling(KeyHandling handling);
// Runs messages until the window is visible and nothing is left queued, for at most `limit`
// of machine time. False when it did not show in time.
bool WaitUntilShown(HWND window, core::Duration limit = std::chrono::seconds(5));

// The visible control with the id anywhere under the root (a hidden one when none shows).
HWND FindControl(HWND root, int id);
// The first window under the root (or the root) whose text equals the text.
HWND FindByText(HWND root, const std::string& text);
POINT CentreOf(HWND window);

// Moves the mouse to the control's centre and clicks it; false when there is none.
bool Click(HWND root, int id);
bool Click(HWND window);
// Moves the mouse to the control's centre and clicks it twice, quick enough for a double click.
bool DoubleClick(HWND root, int id);
// The close box of the window's caption (WM_SYSCOMMAND with SC_CLOSE).
void CloseBox(HWND window);
// The font a control draws its text in (WM_GETFONT; null: the system's).
HFONT FontOf(HWND root, int id);
// Gives the control the focus and presses the key.
bool Key(HWND root, int id, int virtual_key);
// Presses the keys of the text (letters and digits) on the focused control.
void Type(const std::string& text);

std::string Text(HWND window);
std::string Text(HWND root, int id);
bool IsShown(HWND root, int id);
bool IsEnabled(HWND root, int id);
UINT CheckState(HWND root, int id);
// The texts of a tab control's tabs, in order.
std::vector<std::string> TabTitles(HWND tab_control);
// A pixel of the window as drawn (window coordinates, frame included); CLR_INVALID outside.
COLORREF Pixel(HWND window, int x, int y);

}  // namespace velarion::ui::robot
