/*
 * Shows a help page from a file in a single modeless dialog. ShowHelpWindow reads the file, has
 * ReadHelpPage turn it into a title and text, and then refills the window already up or builds one
 * from a template made in memory. The window's handle is kept in an atomic that is set after
 * creation and cleared on WM_DESTROY.
 */
#include "platform/shell/help_window.h"

#include <atomic>
#include <optional>

#include "platform/shell/help_text.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/window.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"

namespace velarion::ui {
namespace {

std::atomic<HWND> g_help{nullptr};

std::optional<std::string> ReadPage(const std::string& path) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD size = GetFileSize(file, nullptr);
  std::optional<std::string> page;
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size != INVALID_FILE_SIZE && size <= kHelpPageLimit) {
    std::string bytes(size, '\0');
    DWORD read = 0;
    // A short read counts as a failure, so a page is not shown with its end missing.
    if (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size) page = std::move(bytes);
  }
  CloseHandle(file);
  return page;
}

INT_PTR HelpProcedure(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      // The dialog is modeless, so it is closed with DestroyWindow; EndDialog belongs to modal
      // ones.
      if (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK) DestroyWindow(window);
      return TRUE;
    case WM_DESTROY: {
      HWND shown = window;
      // Cleared just when it still holds this window, so the handle of a newer one is not lost.
      g_help.compare_exchange_strong(shown, nullptr);
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

HWND HelpWindow() {
  HWND shown = g_help.load();
  return shown != nullptr && IsWindow(shown) ? shown : nullptr;
}

bool ShowHelpWindow(const std::string& windows_path) {
  std::optional<std::string> page = ReadPage(windows_path);
  // The page is read and parsed before any window is touched, so a failure leaves the page on show
  // as it was.
  if (!page) return false;
  std::optional<HelpText> help = ReadHelpPage(*page);
  if (!help) return false;
  std::string caption = help->title.empty() ? "Help" : "Help - " + help->title;
  if (HWND shown = HelpWindow()) {
    SetWindowText(shown, caption.c_str());
    SetDlgItemText(shown, kHelpText, help->body.c_str());
    SetForegroundWindow(shown);
    return true;
  }
  DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER;
  dialog.caption = caption;
  dialog.cx = 260;
  dialog.cy = 180;
  auto add = [&dialog](const char* kind, const std::string& text, int id, DWORD style, int x, int y, int cx, int cy) {
    dialog.items.push_back(DialogItemTemplate{kind, text, 0, static_cast<WORD>(id), WS_VISIBLE | style, 0,
                                              static_cast<short>(x), static_cast<short>(y), static_cast<short>(cx),
                                              static_cast<short>(cy)});
  };
  // The box keeps a margin of 7 on both sides: 7 + 246 + 7 is the dialog's width of 260.
  add("EDIT", help->body, kHelpText, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, 7, 7, 246, 146);
  add("BUTTON", "Close", IDCANCEL, BS_DEFPUSHBUTTON | WS_TABSTOP, 203, 159, 50, 14);
  HWND window = CreateDialogIndirectParam(nullptr, &dialog, nullptr, &HelpProcedure, 0);
  if (window == nullptr) return false;
  g_help = window;
  return true;
}

}  // namespace velarion::ui
