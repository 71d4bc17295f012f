/*
 * Turns mouse messages on a notification-area icon into WM_COMMAND messages for the window that
 * owns it. Create sets the id, owner and commands that the other methods rely on. A left press
 * only starts a timer of the double-click time: if it runs out, the click command is sent, while a
 * double click cancels it and sends its own. m_nid keeps the last picture and tip, from which Show
 * can add the icon again.
 */
#include "utility/ui/tray_icon.h"

#include <cstring>

#include "platform/afx/cmd_ui.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/user/icon_resource.h"
#include "platform/user/menu.h"

namespace {

// The icon whose click timer runs; the timer has no window to carry it.
TrayIcon* g_pending_click = nullptr;

// Only a first proposal: without a window, SetTimer makes its own id, and m_nClickTimer keeps the
// one returned.
constexpr UINT_PTR kClickTimerId = 1001;
// One less than the array, for the terminating zero.
constexpr std::size_t kTipCharacters = sizeof(NOTIFYICONDATA::szTip) - 1;

}  // namespace

TrayIcon::~TrayIcon() {
  if (m_nClickTimer != 0) KillTimer(nullptr, m_nClickTimer);
  if (g_pending_click == this) g_pending_click = nullptr;
  Remove();
}

// The id also names the menu resource that ShowContextMenu loads, and 0 is reserved for "no icon".
// An icon that is still present must be removed first, as its id is overwritten here.
BOOL TrayIcon::Create(UINT id, UINT double_click_command, UINT click_command, CWnd* owner, UINT callback_message) {
  m_nid = NOTIFYICONDATA{};
  m_nid.cbSize = sizeof m_nid;
  m_nid.hWnd = owner != nullptr ? owner->m_hWnd : nullptr;
  m_nid.uID = id;
  m_nid.uFlags = NIF_MESSAGE;
  m_nid.uCallbackMessage = callback_message;
  m_nDoubleClickCommand = double_click_command;
  m_nClickCommand = click_command;
  return Shell_NotifyIcon(NIM_ADD, &m_nid);
}

void TrayIcon::Remove() {
  // A zero id means never created or already removed, so a second call does nothing.
  if (m_nid.uID == 0) return;
  Shell_NotifyIcon(NIM_DELETE, &m_nid);
  m_nid.uID = 0;
}

void TrayIcon::Show() {
  // A copy, so the stored record keeps its own flags; the flags here send callback, picture and
  // tip together.
  NOTIFYICONDATA again = m_nid;
  again.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  Shell_NotifyIcon(NIM_ADD, &again);
}

void TrayIcon::SetIcon(UINT icon_id) {
  HICON icon = static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(icon_id), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                            LR_SHARED | LR_LOADMAP3DCOLORS));
  // If the picture cannot be loaded, the former one stays.
  if (icon == nullptr) return;
  m_nid.hIcon = icon;
  NOTIFYICONDATA change = m_nid;
  change.uFlags = NIF_ICON;
  Shell_NotifyIcon(NIM_MODIFY, &change);
}

void TrayIcon::SetTooltipText(const std::string& text) {
  // A long text loses room for the dots as well: if the limit were 63, a text of 70 would keep its
  // first 60 and end at exactly 63.
  std::string tip = text.size() <= kTipCharacters ? text : text.substr(0, kTipCharacters - 3) + "...";
  std::memcpy(m_nid.szTip, tip.c_str(), tip.size() + 1);
  NOTIFYICONDATA change = m_nid;
  change.uFlags = NIF_TIP;
  Shell_NotifyIcon(NIM_MODIFY, &change);
}

void TrayIcon::SetTooltipTextId(UINT string_id) {
  CString text;
  text.LoadString(string_id);
  SetTooltipText(static_cast<LPCSTR>(text));
}

BOOL TrayIcon::OnTrayNotify(WPARAM id, LPARAM mouse_message) {
  // Drops messages meant for another id, such as late ones for an icon that has since been
  // replaced.
  if (id != m_nid.uID) return FALSE;
  switch (static_cast<UINT>(mouse_message)) {
    case WM_LBUTTONDOWN:
      g_pending_click = this;
      // Given its id, the running timer starts its period again.
      m_nClickTimer = SetTimer(nullptr, m_nClickTimer != 0 ? m_nClickTimer : kClickTimerId, GetDoubleClickTime(),
                               &TrayIcon::OnClickTimer);
      return TRUE;
    case WM_LBUTTONUP:
      return TRUE;
    case WM_LBUTTONDBLCLK:
      // The pending single click is dropped: a double click runs only its own command.
      if (m_nClickTimer != 0) KillTimer(nullptr, m_nClickTimer);
      m_nClickTimer = 0;
      if (g_pending_click == this) g_pending_click = nullptr;
      SendCommand(m_nDoubleClickCommand);
      return TRUE;
    case WM_RBUTTONUP:
      ShowContextMenu();
      return TRUE;
    default:
      return FALSE;
  }
}

void TrayIcon::OnClickTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // Such a timer repeats until killed, and a click must send its command once.
  KillTimer(nullptr, id);
  TrayIcon* icon = g_pending_click;
  g_pending_click = nullptr;
  if (icon == nullptr) return;
  // Cleared before the command goes out, because SendMessage returns only after the owner has
  // handled it and a new click may start meanwhile.
  icon->m_nClickTimer = 0;
  icon->SendCommand(icon->m_nClickCommand);
}

void TrayIcon::SendCommand(UINT command) const {
  // Command 0 stands for no command.
  if (command != 0) SendMessage(m_nid.hWnd, WM_COMMAND, command, 0);
}

void TrayIcon::ShowContextMenu() {
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(m_nid.uID));
  if (menu == nullptr) return;
  HMENU popup = GetSubMenu(menu, 0);
  if (popup != nullptr) {
    if (m_nDoubleClickCommand != 0) SetMenuDefaultItem(popup, m_nDoubleClickCommand, FALSE);
    // Lets the owner set the items' enabled and checked states before the menu appears.
    UpdateMenuCommands(popup, CWnd::FromHandle(m_nid.hWnd));
    // Without the foreground the menu would stay open when the user clicks elsewhere.
    SetForegroundWindow(m_nid.hWnd);
    POINT at{};
    GetCursorPos(&at);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, m_nid.hWnd, nullptr);
    // An empty message after the menu closes makes the owner's task switch happen, without which
    // the next menu could vanish at once.
    PostMessage(m_nid.hWnd, WM_NULL, 0, 0);
  }
  // Destroys the popup too, since it is part of the loaded menu.
  DestroyMenu(menu);
}
