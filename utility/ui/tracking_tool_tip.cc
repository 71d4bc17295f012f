/*
 * Keeps a tip beside the cursor while it is over a registered tool. The first AddTrackTool
 * installs a mouse hook for the thread; a move goes from MouseHook to HitTest of the instances,
 * and HitTest has Activate place the tip or take it down. While a tip is up, a timer runs the same
 * test, because the hook does not see the mouse over another thread's windows. The instance list,
 * the hook and the tracked window are shared by all tips. Create has to come before AddTrackTool,
 * which needs the window to hold the tool.
 */
#include "utility/ui/tracking_tool_tip.h"

#include <algorithm>
#include <vector>

#include "platform/afx/ccontrols.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"

namespace {

// All of this belongs to the user-interface thread, which alone makes and uses tool-tips.
std::vector<TrackingToolTip*>& Instances() {
  // Allocated once and not freed, so a tip destroyed late in the program's exit still finds the
  // list.
  static auto* instances = new std::vector<TrackingToolTip*>;
  return *instances;
}
// One hook serves all instances; the destructor of the last one removes it.
HHOOK g_hook = nullptr;
// The window whose tip is up, or null; TrackTimer compares the window under the mouse with it.
HWND g_tracked = nullptr;

SIZE CursorOffset() {
  // Half the cursor's size, read once: a 32 by 32 cursor gives 16 and 16, which moves the tip off
  // the pointer's spot.
  static const SIZE offset{GetSystemMetrics(SM_CXCURSOR) / 2, GetSystemMetrics(SM_CYCURSOR) / 2};
  return offset;
}

HWND ToolWindow(const TOOLINFO& tool) {
  // With TTF_IDISHWND the tool is a whole window and its handle is in uId; hwnd is then the window
  // asked for the text.
  return (tool.uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(tool.uId) : tool.hwnd;
}

}  // namespace

TrackingToolTip::TrackingToolTip(bool only_while_active) : only_while_active_(only_while_active) {
  // ICC_BAR_CLASSES registers the tool-tip window class that Create uses.
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
  Instances().push_back(this);
}

// The instance leaves the list before its window goes, so neither the hook nor the timer can reach
// it half destroyed.
TrackingToolTip::~TrackingToolTip() {
  auto& instances = Instances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
  if (instances.empty() && g_hook) {
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
  }
  // A timer left running would fire after the instance is gone.
  if (track_timer_) {
    KillTimer(nullptr, track_timer_);
    g_tracked = nullptr;
  }
  if (tooltip_) DestroyWindow(tooltip_);
}

bool TrackingToolTip::Create() {
  // The tip starts with no size: until it has shown a text, there is nothing to hold on the
  // screen.
  if (!tooltip_) {
    tooltip_ = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "tooltips_class32", nullptr,
                              WS_POPUP | WS_BORDER | TTS_ALWAYSTIP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandle(nullptr), nullptr);
  }
  return tooltip_ != nullptr;
}

void TrackingToolTip::AddTrackTool(HWND tool, HWND owner) {
  TOOLINFO info{};
  info.cbSize = sizeof info;
  // TTF_TRACK leaves showing and placing to this class, and TTF_ABSOLUTE keeps the tip exactly at
  // the given position.
  info.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
  info.hwnd = owner ? owner : tool;
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.hinst = GetModuleHandle(nullptr);
  // No text is stored: the control asks info.hwnd for it when it needs one.
  info.lpszText = LPSTR_TEXTCALLBACK;
  if (tooltip_) SendMessage(tooltip_, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info));
  // Limited to this thread's mouse messages, and set once however many tools are added.
  if (!g_hook) g_hook = SetWindowsHookEx(WH_MOUSE, MouseHook, nullptr, GetCurrentThreadId());
}

void TrackingToolTip::RemoveTrackTool(HWND tool) {
  if (!tooltip_) return;
  CToolTipCtrl control;
  // The wrapper only borrows the handle; it is cleared again below, or the wrapper's destructor
  // would destroy the tip window.
  control.m_hWnd = tooltip_;
  // Backwards, since deleting a tool moves the later ones down: after deleting index 1 of 3, the
  // old index 2 is at 1, and a forward walk would skip it.
  for (int i = control.GetToolCount() - 1; i >= 0; --i) {
    TOOLINFO info{};
    info.cbSize = sizeof info;
    if (!SendMessage(tooltip_, TTM_ENUMTOOLS, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info))) continue;
    // A tool is identified by owner and id together, so the owner comes from the stored record.
    if ((info.uFlags & TTF_IDISHWND) && reinterpret_cast<HWND>(info.uId) == tool) control.DelTool(tool, info.hwnd);
  }
  control.m_hWnd = nullptr;
  // The window is going, so its timer and the shared handle must not outlive it.
  if (g_tracked == tool) {
    if (track_timer_) KillTimer(nullptr, track_timer_);
    track_timer_ = 0;
    g_tracked = nullptr;
  }
}

int TrackingToolTip::ToolCount() const {
  return tooltip_ ? static_cast<int>(SendMessage(tooltip_, TTM_GETTOOLCOUNT, 0, 0)) : 0;
}

LRESULT TrackingToolTip::MouseHook(int code, WPARAM wparam, LPARAM lparam) {
  // A negative code has to be passed on without processing; the call at the end passes on the rest
  // too, so no mouse message is swallowed.
  if (code >= 0 && wparam == WM_MOUSEMOVE) {
    const auto* data = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lparam);
    // An instance may go away while another handles the move; walk a copy.
    std::vector<TrackingToolTip*> instances = Instances();
    for (TrackingToolTip* instance : instances) instance->HitTest(data->hwnd, data->pt);
  }
  return CallNextHookEx(g_hook, code, wparam, lparam);
}

void TrackingToolTip::TrackTimer(HWND, UINT, UINT_PTR, DWORD) {
  POINT cursor{};
  GetCursorPos(&cursor);
  HWND under = WindowFromPoint(cursor);
  // Over the tracked window the hook already follows the moves. Anywhere else the hit test runs,
  // and a tip whose tool was left goes down within about 200 ms.
  if (under == g_tracked) return;
  std::vector<TrackingToolTip*> instances = Instances();
  for (TrackingToolTip* instance : instances) instance->HitTest(under, cursor);
}

// Activates the first tracking tool under the mouse and returns true; with no hit it takes down
// the tip that is up, if there is one.
bool TrackingToolTip::HitTest(HWND under_mouse, POINT screen) {
  if (!tooltip_) return false;
  int count = static_cast<int>(SendMessage(tooltip_, TTM_GETTOOLCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TOOLINFO tool{};
    tool.cbSize = sizeof tool;
    if (!SendMessage(tooltip_, TTM_ENUMTOOLS, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tool))) continue;
    if (!(tool.uFlags & TTF_TRACK)) continue;
    bool inside;
    if (tool.uFlags & TTF_IDISHWND) {
      inside = under_mouse == reinterpret_cast<HWND>(tool.uId);
    } else {
      POINT client = screen;
      ScreenToClient(tool.hwnd, &client);
      // The rectangle is in the tool window's client coordinates. The window test keeps the tip
      // away where another window covers that rectangle.
      inside = WindowFromPoint(screen) == tool.hwnd && PtInRect(&tool.rect, client);
    }
    if (inside) {
      Activate(tool, true);
      return true;
    }
  }
  TOOLINFO current{};
  current.cbSize = sizeof current;
  if (SendMessage(tooltip_, TTM_GETCURRENTTOOL, 0, reinterpret_cast<LPARAM>(&current))) Activate(current, false);
  return false;
}

void TrackingToolTip::Activate(TOOLINFO& tool, bool on) {
  // Without an active window in this thread, a request to show becomes a request to hide, which
  // also stops the timer.
  if (only_while_active_ && GetActiveWindow() == nullptr) on = false;
  if (on) {
    TOOLINFO current{};
    current.cbSize = sizeof current;
    if (SendMessage(tooltip_, TTM_GETCURRENTTOOL, 0, reinterpret_cast<LPARAM>(&current)) &&
        (current.hwnd != tool.hwnd || current.uId != tool.uId)) {
      // Switching tools: the tip is taken down first so that it is built again for the new one.
      SendMessage(tooltip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
    POINT at{};
    GetCursorPos(&at);
    at.x += CursorOffset().cx;
    at.y += CursorOffset().cy;
    RECT tip{};
    GetWindowRect(tooltip_, &tip);
    // An empty rectangle means that the tip has not yet had a size, so there is nothing to fit.
    if (!IsRectEmpty(&tip)) {
      int screen_width = GetSystemMetrics(SM_CXSCREEN), screen_height = GetSystemMetrics(SM_CYSCREEN);
      int width = tip.right - tip.left, height = tip.bottom - tip.top;
      // Pushes the tip back inside the right edge: on a screen 1024 wide, a tip 100 wide at 966
      // would end at 1066, so it moves to 924. The next line does the same for the bottom.
      if (at.x + width >= screen_width) at.x = screen_width - width;
      if (at.y + height >= screen_height) at.y = screen_height - height;
    }
    // Sent before the activation, so that the tip appears in its new place and not first in the
    // old one.
    SendMessage(tooltip_, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  }
  SendMessage(tooltip_, TTM_TRACKACTIVATE, on ? TRUE : FALSE, reinterpret_cast<LPARAM>(&tool));
  if (on) {
    // A timer without a window gets its id from the system; the id is kept for KillTimer, and a
    // running timer is left as it is.
    if (!track_timer_) track_timer_ = SetTimer(nullptr, 0, 200, TrackTimer);
    g_tracked = ToolWindow(tool);
  } else {
    if (track_timer_) KillTimer(nullptr, track_timer_);
    track_timer_ = 0;
    g_tracked = nullptr;
  }
}
