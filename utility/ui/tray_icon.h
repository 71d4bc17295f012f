#pragma once

// The utility's notification-area icon: its picture and tool-tip show the modem's state; a
// click, a double click and the right button become commands of its owner window.

#include <string>

#include "platform/afx/cwnd.h"
#include "platform/user/tray.h"

class TrayIcon {
 public:
  TrayIcon() = default;
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The icon id is also the id of the menu resource the icon shows. Adds the icon with only
  // its callback message; the picture and tip follow.
  BOOL Create(UINT id, UINT double_click_command, UINT click_command, CWnd* owner, UINT callback_message);
  void Remove();
  // Adds the icon again as it was (after the taskbar was made anew).
  void Show();
  // A picture that does not load leaves the old one.
  void SetIcon(UINT icon_id);
  // A text of 128 characters or more is cut to 124 and "...".
  void SetTooltipText(const std::string& text);
  void SetTooltipTextId(UINT string_id);
  // The callback message's handling: true when it was this icon's and handled.
  BOOL OnTrayNotify(WPARAM id, LPARAM mouse_message);

  const NOTIFYICONDATA& Data() const { return m_nid; }

 private:
  static void OnClickTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
  void SendCommand(UINT command) const;
  void ShowContextMenu();

  NOTIFYICONDATA m_nid{};
  UINT m_nDoubleClickCommand = 0;
  UINT m_nClickCommand = 0;
  UINT_PTR m_nClickTimer = 0;
};
