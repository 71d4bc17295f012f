#pragma once

// The notification-area (tray) icons. The taskbar is not there in a test; it is played here:
// icons are kept as the program set them, a click goes to the icon's window as its callback
// message, and a restarted taskbar forgets every icon and tells the top-level windows with
// the registered "TaskbarCreated" message.

#include <string>
#include <vector>

#include "platform/user/user_types.h"

struct NOTIFYICONDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
};
// The extended form of 488 bytes on the 32-bit system; its 64-bit handles make ours 504.
static_assert(sizeof(NOTIFYICONDATA) == (sizeof(void*) == 4 ? 488 : 504));
using PNOTIFYICONDATA = NOTIFYICONDATA*;
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

BOOL Shell_NotifyIcon(DWORD message, PNOTIFYICONDATA data);

namespace velarion::ui {

struct TrayIcon {
  HWND window;
  UINT id;
  UINT callback_message;
  HICON icon;
  std::string tip;
};
std::vector<TrayIcon> TrayIcons();
// The user does something with the mouse on an icon (WM_LBUTTONDBLCLK, WM_RBUTTONUP, ...);
// false when there is no such icon.
bool ClickTrayIcon(HWND window, UINT id, UINT mouse_message);
// Explorer restarted: the icons are gone and the windows are told.
void RestartTaskbar();
void ResetTray();

}  // namespace velarion::ui
