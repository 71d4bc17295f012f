#pragma once

// The window system's own control surface: what tests and the program's start-up use beside
// the Windows calls. Input is injected here the way a user would give it; what the system
// showed (cursor shapes, beeps) is read back here.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/gdi/surface.h"
#include "platform/user/window.h"

namespace velarion::ui {

// Destroys every window, class, timer, hook, queue, menu and tray icon, forgets the scripted
// answers and what was shown, and puts the screen, cursor and input state back to their
// defaults. A test calls it before its machine goes away.
void ResetWindowSystem();
// A library above the window system that keeps scripted answers or what it showed (the shell's
// file dialog) gives the step that forgets them; ResetWindowSystem runs it after its own.
using ResetStep = void (*)();
void AddResetStep(ResetStep step);

// Screen geometry (GetSystemMetrics SM_CXSCREEN/SM_CYSCREEN); 1024 x 768 by default.
void SetScreenSize(int width, int height);

// Dispatches every message the calling thread has now, due timers included, without waiting.
// Returns the number dispatched.
int PumpMessages();
// The same, each message offered first to `take` (true: taken, not dispatched).
int PumpMessagesThrough(bool (*take)(MSG* message));
// Dispatches the calling thread's messages for the given span of machine time, waiting for
// messages and timers in between. False when WM_QUIT came first (it is put back).
bool RunMessagesFor(core::Duration span);

// Injected input. Positions are screen coordinates. A button press goes to the capture window
// or to the window under the cursor; key presses go to the focus window (or the active
// window when nothing has the focus). The messages are queued to the window's thread and
// reach it through its message loop, mouse hooks first.
enum class MouseButton { Left, Right };
void MoveMouse(POINT to);
void PressMouse(MouseButton button = MouseButton::Left);
void ReleaseMouse(MouseButton button = MouseButton::Left);
void Click(POINT at, MouseButton button = MouseButton::Left);
void DoubleClick(POINT at);
void KeyDown(int virtual_key);
void KeyUp(int virtual_key);
void PressKey(int virtual_key);
// Alt held down while the key is pressed (Alt+F4 closes the active window).
void PressAltKey(int virtual_key);

// Makes another application the foreground one: every window of this process loses
// activation as it would when the user switches away.
void ActivateOtherApplication();

// What the user saw: the cursor shown last (by resource number, 0 for none) and the beeps.
WORD CurrentCursorId();
std::vector<UINT> Beeps();

// Draws the window and its children in the plain classic look (grey face, 3-D borders,
// captions and control texts) under what each window's own WM_PAINT draws, and writes the
// window's pixels as a PNG. False when the window is gone or the file cannot be written.
bool SaveWindowPng(HWND window, const std::filesystem::path& file);
// The same pixels in memory (null when the window is gone), for tests that read them.
std::shared_ptr<gdi::Surface> RenderWindow(HWND window);
// A control or menu text without its "&" marks ("&&" shows one "&"), and the position in it
// of the letter the mark underlines (npos for none).
struct MnemonicText {
  std::string shown;
  std::size_t marked;
};
MnemonicText SplitMnemonic(const std::string& text);
// Underlines the marked character of a text drawn with its cell's corner at (x, y) on the
// context's font: one pixel, one row below the base line, as wide as that character.
void UnderlineMnemonic(HDC dc, int x, int y, const std::string& shown, std::size_t marked, COLORREF colour);

// The lines a text static shows its text in at a width (pixels) on a context: broken at
// "\n" and between words; a word wider than the width stands alone on its line.
std::vector<std::string> WrappedLines(HDC dc, const std::string& text, int width);

// The longest start of a text that, followed by "...", fits the width on the context; the text
// itself when it fits whole. "..." alone (or less of it) when nothing of the text fits.
std::string EndEllipsis(HDC dc, const std::string& text, int width);

// Whether a text fits a control as the control draws it, in the font it draws with: a text
// static's lines (wrapped at words) each within its width and all within its height; a
// button's one line inside its edge, beside its mark or in a group box's top edge; an edit's
// text inside its margins (a multi-line edit wraps as a static does); a drop-down list's item
// beside its button. Empty when it fits (or the control shows no text), otherwise what is cut.
std::string TextOverflow(HWND control, const std::string& text);

// The height of a drop-down list's field, in its window's pixels: the text's and the edge. The
// window's own height includes the list that drops below it, which only the dropped list uses.
int ComboFieldHeight(HWND combo);
// The same for a drop-down list whose client area is this tall, from any thread.
int ComboFieldHeightOf(int client_height);
// The height of one item of a dropped list, which it draws below its field inside its window.
int ComboItemHeight();
// Where a top-level window with a caption and a system menu draws its close box, in its
// whole-window coordinates (an empty rectangle for any other window): the drawing and the
// click on it both go by it, so a box drawn without a window manager closes the window.
RECT CloseBoxRect(HWND window);
// The focused control's dotted frame shows only once the user has moved about with the
// keyboard (Tab, an arrow, Alt, Ctrl+Tab), as the system hides keyboard cues until then; a
// mouse-only session draws none. Reset with the window system.
bool FocusCuesShown();
void ShowFocusCues();

// Called on the creating thread for every new window before its first message, as a
// computer-based-training hook would be; the class library uses it to attach its objects.
using CreationHook = std::function<void(HWND window)>;
CreationHook SetCreationHook(CreationHook hook);

}  // namespace velarion::ui
