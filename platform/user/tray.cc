/*
 * Keeps the notification icons in the order they were added, each known by its window handle and
 * id, behind one lock. Shell_NotifyIcon adds, changes and removes entries, and the functions in
 * the ui namespace copy the list, post clicks or empty it. Messages are posted only after the lock
 * is released.
 */
#include "platform/user/tray.h"

#include <algorithm>
#include <cstring>

#include "platform/core/lock.h"
#include "platform/user/find_window.h"
#include "platform/user/window.h"

namespace velarion::ui {
namespace {
core::Lock g_tray_lock;
auto& g_icons VEL_GUARDED_BY(g_tray_lock) = *new std::vector<TrayIcon>;

// The iterator holds only while the lock does, since an add or erase by another thread may
// invalidate it.
std::vector<TrayIcon>::iterator FindLocked(HWND window, UINT id) VEL_REQUIRES(g_tray_lock) {
  return std::find_if(g_icons.begin(), g_icons.end(),
                      [&](const TrayIcon& icon) { return icon.window == window && icon.id == id; });
}
}  // namespace

std::vector<TrayIcon> TrayIcons() {
  core::LockGuard guard(g_tray_lock);
  return g_icons;
}

bool ClickTrayIcon(HWND window, UINT id, UINT mouse_message) {
  UINT callback;
  {
    core::LockGuard guard(g_tray_lock);
    auto icon = FindLocked(window, id);
    // An icon added without a callback message cannot be clicked either.
    if (icon == g_icons.end() || icon->callback_message == 0) return false;
    callback = icon->callback_message;
  }
  return PostMessage(window, callback, id, static_cast<LPARAM>(mouse_message)) != FALSE;
}

void RestartTaskbar() {
  {
    core::LockGuard guard(g_tray_lock);
    g_icons.clear();
  }
  // The list is already empty here, so a window that answers by adding its icon again is not
  // refused as a duplicate.
  PostMessage(HWND_BROADCAST, RegisterWindowMessage("TaskbarCreated"), 0, 0);
}

void ResetTray() {
  core::LockGuard guard(g_tray_lock);
  g_icons.clear();
}

}  // namespace velarion::ui

using namespace velarion;

BOOL Shell_NotifyIcon(DWORD message, PNOTIFYICONDATA data) {
  if (data == nullptr || data->cbSize < sizeof(NOTIFYICONDATA)) return FALSE;
  // An icon is known by its window handle and id: it can be removed after its window is gone.
  if (message != NIM_DELETE && !IsWindow(data->hWnd)) return FALSE;
  core::LockGuard guard(ui::g_tray_lock);
  auto icon = ui::FindLocked(data->hWnd, data->uID);
  // Touches only the fields whose flag is set: a NIM_MODIFY with NIF_TIP alone keeps the old icon
  // and callback.
  auto apply = [&](ui::TrayIcon& target) {
    if (data->uFlags & NIF_MESSAGE) target.callback_message = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) target.icon = data->hIcon;
    // The length is capped at the buffer's 128 bytes, so a tip without a terminator is not read
    // past its end.
    if (data->uFlags & NIF_TIP) target.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip));
  };
  switch (message) {
    case NIM_ADD: {
      if (icon != ui::g_icons.end()) return FALSE;
      ui::TrayIcon added{data->hWnd, data->uID, 0, nullptr, ""};
      apply(added);
      ui::g_icons.push_back(added);
      return TRUE;
    }
    case NIM_MODIFY:
      if (icon == ui::g_icons.end()) return FALSE;
      apply(*icon);
      return TRUE;
    case NIM_DELETE:
      if (icon == ui::g_icons.end()) return FALSE;
      ui::g_icons.erase(icon);
      return TRUE;
    default:
      return FALSE;
  }
}
