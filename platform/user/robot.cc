/*
 * Operates an application's own windows through Win32: controls are looked up by id or text, given
 * mouse and key input, and read back as text, state, font or pixels. The input functions finish
 * with Settle, which pumps messages so that the input can take effect before the caller looks at
 * the result. Steps queued with After depend on message dispatch too, since thread timers call
 * back only from there.
 */
#include "platform/user/robot.h"

#include <atomic>
#include <cctype>
#include <map>

#include "platform/core/machine.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/window_state.h"

namespace velarion::ui::robot {

namespace {
std::atomic<KeyHandling> g_key_handling{nullptr};

std::map<UINT_PTR, std::function<void()>>& Steps() {
  static std::map<UINT_PTR, std::function<void()>> steps;
  return steps;
}

// Timers repeat, so this one is killed first to make the step run once. The step is moved out and
// erased before it runs, because it may call After or pump messages and so change the map.
void RunStep(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto found = Steps().find(timer);
  if (found == Steps().end()) return;
  auto run = std::move(found->second);
  Steps().erase(found);
  run();
}

// Depth first: a child is tested before its own descendants, and those before its next sibling.
// The root itself is never a match.
HWND Search(HWND root, int id, bool visible_only) {
  for (HWND child = GetWindow(root, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(child) == id && (!visible_only || IsWindowVisible(child))) return child;
    if (HWND deeper = Search(child, id, visible_only)) return deeper;
  }
  return nullptr;
}
}  // namespace

void After(UINT milliseconds, std::function<void()> step) {
  // With no window, SetTimer ignores the id passed and returns a new one, which becomes the step's
  // key.
  UINT_PTR id = SetTimer(nullptr, 0, milliseconds, &RunStep);
  Steps()[id] = std::move(step);
}

void SetKeyHandling(KeyHandling handling) { g_key_handling.store(handling); }

int Settle() {
  return PumpMessagesThrough([](MSG* message) {
    // Loaded anew for each message, so a changed handling applies from the next message on.
    KeyHandling handling = g_key_handling.load();
    return handling != nullptr && handling(message);
  });
}

// Even a zero limit pumps and checks once, as the deadline is tested last.
bool WaitUntilShown(HWND window, core::Duration limit) {
  core::Instant deadline = MachineClock().Now() + limit;
  for (;;) {
    Settle();
    if (!IsWindow(window)) return false;
    if (IsWindowVisible(window)) return true;
    if (MachineClock().Now() >= deadline) return false;
    RunMessagesFor(std::chrono::milliseconds(10));
  }
}

HWND FindControl(HWND root, int id) {
  // An id may occur twice, so a visible control wins over a hidden one found earlier.
  if (HWND shown = Search(root, id, true)) return shown;
  return Search(root, id, false);
}

HWND FindByText(HWND root, const std::string& text) {
  if (Text(root) == text) return root;
  for (HWND child = GetWindow(root, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (HWND found = FindByText(child, text)) return found;
  }
  return nullptr;
}

POINT CentreOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

bool Click(HWND window) {
  if (!IsWindow(window)) return false;
  ui::Click(CentreOf(window));
  Settle();
  return true;
}

bool Click(HWND root, int id) { return Click(FindControl(root, id)); }

bool DoubleClick(HWND root, int id) {
  HWND control = FindControl(root, id);
  if (!IsWindow(control)) return false;
  ui::DoubleClick(CentreOf(control));
  Settle();
  return true;
}

void CloseBox(HWND window) {
  // Posted, not sent, so the command is handled while Settle pumps.
  PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  Settle();
}

HFONT FontOf(HWND root, int id) {
  HWND control = FindControl(root, id);
  return control != nullptr ? reinterpret_cast<HFONT>(SendMessage(control, WM_GETFONT, 0, 0)) : nullptr;
}

bool Key(HWND root, int id, int virtual_key) {
  HWND control = FindControl(root, id);
  if (control == nullptr) return false;
  SetFocus(control);
  PressKey(virtual_key);
  Settle();
  return true;
}

void Type(const std::string& text) {
  // Virtual-key codes of letters and digits equal their uppercase ASCII codes: 'a' goes out as
  // 0x41.
  for (char c : text) PressKey(std::toupper(static_cast<unsigned char>(c)));
  Settle();
}

std::string Text(HWND window) {
  int length = GetWindowTextLength(window);
  if (length <= 0) return {};
  // One extra place holds the terminator: length 5 needs 6, then is trimmed back to 5.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  GetWindowText(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string Text(HWND root, int id) { return Text(FindControl(root, id)); }
bool IsShown(HWND root, int id) { return IsWindowVisible(FindControl(root, id)) != FALSE; }
bool IsEnabled(HWND root, int id) {
  HWND control = FindControl(root, id);
  return control != nullptr && IsWindowEnabled(control);
}
UINT CheckState(HWND root, int id) {
  return static_cast<UINT>(SendMessage(FindControl(root, id), BM_GETCHECK, 0, 0));
}

std::vector<std::string> TabTitles(HWND tab_control) {
  std::vector<std::string> titles;
  auto count = SendMessage(tab_control, TCM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[256] = {};
    TCITEM item{TCIF_TEXT, 0, 0, text, sizeof text, -1, 0};
    SendMessage(tab_control, TCM_GETITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    titles.emplace_back(text);
  }
  return titles;
}

COLORREF Pixel(HWND window, int x, int y) {
  auto pixels = RenderWindow(window);
  return pixels ? pixels->GetPixel(x, y) : CLR_INVALID;
}

}  // namespace velarion::ui::robot
