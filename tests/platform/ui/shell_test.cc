/*
 * Exercises file drops, popup menus and tray icons by pairing the Win32 calls a program makes with
 * ui helpers that play the user and the taskbar. Drops, tray clicks and the taskbar's restart
 * reach a window procedure only once ui::PumpMessages runs, so the order of pumping and checking
 * matters. Those procedures note what they got in static storage, which the test then reads. Menu
 * choices are scripted before the menu is tracked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/drop_files.h"
#include "platform/ui/find_window.h"
#include "platform/ui/robot.h"
#include "tests/platform/ui/ui_test.h"

namespace velarion::testing {
namespace {

// The state is static because a window procedure is a plain function pointer with no access to the
// fixture object.
class ShellTest : public UiTest {
 protected:
  // The drops the window procedure got, each read and released at once unless `keep_`.
  static LRESULT DropProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_DROPFILES) return DefWindowProc(window, message, wparam, lparam);
    HDROP drop = reinterpret_cast<HDROP>(wparam);
    // Kept even after the release below, so that a test can query a finished handle.
    dropped_.push_back(drop);
    std::vector<std::string> paths;
    // Index 0xFFFFFFFF asks for the number of files instead of a path.
    UINT count = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // A null buffer yields the length without the terminator. For C:\a.img that is 8, so the
      // second call passes 9 and the terminator falls on the string's own closing null.
      std::string path(DragQueryFile(drop, i, nullptr, 0), '\0');
      DragQueryFile(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
      paths.push_back(path);
    }
    drops_.push_back(paths);
    if (!keep_) DragFinish(drop);
    return 0;
  }
  HWND MakeDropTarget() {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &DropProc;
    window_class.lpszClassName = "DropTarget";
    RegisterClass(&window_class);
    // Statics outlive each test's fixture, so they are emptied here before a new window can
    // receive drops.
    dropped_.clear();
    drops_.clear();
    keep_ = false;
    return CreateWindowEx(0, "DropTarget", "Drops", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr,
                          nullptr, nullptr);
  }
  static inline std::vector<HDROP> dropped_;
  static inline std::vector<std::vector<std::string>> drops_;
  static inline bool keep_ = false;
};

TEST_F(ShellTest, DroppedFilesReachTheAcceptingAncestorAndEveryDropMustBeReleased) {
  HWND target = MakeDropTarget();
  HWND child = CreateWindowEx(0, "BUTTON", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, target, nullptr, nullptr, nullptr);
  // The point lies on the button, which never accepts files itself, so a drop succeeds only by
  // reaching its parent.
  const POINT on_child = ui::robot::CentreOf(child);
  ASSERT_EQ(WindowFromPoint(on_child), child);
  EXPECT_FALSE(ui::DropFiles(on_child, {"C:\\a.img"})) << "nobody accepts files yet";

  DragAcceptFiles(target, TRUE);
  EXPECT_TRUE(GetWindowLong(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  ASSERT_TRUE(ui::DropFiles(on_child, {"C:\\a.img", "C:\\images\\b.rom"}));
  EXPECT_EQ(ui::UnfinishedDrops(), 1u) << "posted, not yet read";
  ui::PumpMessages();
  ASSERT_EQ(drops_.size(), 1u);
  EXPECT_EQ(drops_[0], (std::vector<std::string>{"C:\\a.img", "C:\\images\\b.rom"}));
  EXPECT_EQ(ui::UnfinishedDrops(), 0u);
  // A released handle names nothing any more.
  EXPECT_EQ(DragQueryFile(dropped_[0], 0xFFFFFFFF, nullptr, 0), 0u);

  // A buffer too small gets the path cut with its terminator; past the last index is nothing.
  keep_ = true;
  // DropProc still reads the path but leaves the handle open, because keep_ is now set. The
  // queries below need it alive.
  ASSERT_TRUE(ui::DropFiles(on_child, {"C:\\abcdef.img"}));
  ui::PumpMessages();
  ASSERT_EQ(dropped_.size(), 2u);
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  // Five bytes hold four characters and the terminator; the result counts only the four.
  EXPECT_EQ(DragQueryFile(dropped_[1], 0, small, sizeof small), 4u);
  EXPECT_STREQ(small, "C:\\a");
  EXPECT_EQ(DragQueryFile(dropped_[1], 1, small, sizeof small), 0u);
  // A real buffer of size zero gives 0; only a null buffer asks for the length.
  EXPECT_EQ(DragQueryFile(dropped_[1], 0, small, 0), 0u);
  EXPECT_EQ(ui::UnfinishedDrops(), 1u) << "a drop never finished is a leak";
  DragFinish(dropped_[1]);
  DragFinish(dropped_[1]);  // a second release is ignored
  EXPECT_EQ(ui::UnfinishedDrops(), 0u);

  DragAcceptFiles(target, FALSE);
  EXPECT_FALSE(ui::DropFiles(on_child, {"C:\\a.img"}));
  EXPECT_EQ(dropped_.size(), 2u);
}

TEST_F(ShellTest, PopupMenuChoosesByScriptAndSkipsDisabledItems) {
  HWND owner = MakeWindow();
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 10, "&Open");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING | MF_GRAYED, 11, "&Retrain");
  AppendMenu(menu, MF_STRING, 12, "E&xit");
  // FALSE means that 10 is a command identifier, not a position.
  SetMenuDefaultItem(menu, 10, FALSE);
  CheckMenuItem(menu, 12, MF_BYCOMMAND | MF_CHECKED);
  EXPECT_EQ(GetMenuItemCount(menu), 4);
  // Positions start at zero and count the separator, so the fourth item is at 3.
  EXPECT_EQ(GetMenuItemID(menu, 3), 12u);
  EXPECT_EQ(GetMenuState(menu, 12, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

  // Each TrackPopupMenu call takes the next scripted choice: 12 first, then the grayed 11, which
  // comes back as 0.
  ui::ScriptMenuChoices({12, 11});
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 50, 60, 0, owner, nullptr), 12);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 50, 60, 0, owner, nullptr), 0) << "a grayed item was chosen";
  ui::ScriptMenuChoices({10});
  // Without TPM_RETURNCMD the result only tells success, and the chosen identifier arrives in the
  // owner's queue as WM_COMMAND.
  EXPECT_TRUE(TrackPopupMenu(menu, 0, 50, 60, 0, owner, nullptr));
  MSG message;
  ASSERT_TRUE(PeekMessage(&message, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(LOWORD(message.wParam), 10);

  // Three menus were tracked, and the one whose grayed choice was refused counts too.
  auto shown = ui::ShownMenus();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].items[0].text, "&Open");
  EXPECT_EQ(shown[0].items[0].state & MF_DEFAULT, MF_DEFAULT);
  EXPECT_EQ(shown[0].items[1].state & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(GetMenuItemCount(menu), -1);
}

TEST_F(ShellTest, TrayIconCallsBackAndIsAddedAgainAfterTheTaskbarRestarts) {
  // Static locals can be used in the lambda without a capture; a capturing lambda would not
  // convert to a window procedure pointer.
  static UINT s_taskbar_created = 0;
  static int s_restarts = 0;
  static std::vector<std::pair<WPARAM, LPARAM>> s_clicks;
  s_taskbar_created = RegisterWindowMessage("TaskbarCreated");
  s_restarts = 0;
  s_clicks.clear();
  WNDCLASS window_class{};
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_APP + 1) s_clicks.emplace_back(wparam, lparam);
    // The number is known only at run time, so it is compared with a variable and must be
    // registered before the window exists.
    if (message == s_taskbar_created) {
      ++s_restarts;
      NOTIFYICONDATA icon{};
      icon.cbSize = sizeof icon;
      icon.hWnd = window;
      icon.uID = 1;
      icon.uFlags = NIF_MESSAGE | NIF_TIP;
      icon.uCallbackMessage = WM_APP + 1;
      // This tip differs from the ones set below, which lets the test tell the icon added again
      // from the earlier one.
      std::snprintf(icon.szTip, sizeof icon.szTip, "Modem");
      Shell_NotifyIcon(NIM_ADD, &icon);
    }
    return DefWindowProc(window, message, wparam, lparam);
  };
  window_class.lpszClassName = "TrayOwner";
  RegisterClass(&window_class);
  HWND window = CreateWindow("TrayOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATA icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
  icon.uCallbackMessage = WM_APP + 1;
  icon.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  std::snprintf(icon.szTip, sizeof icon.szTip, "Modem: showtime");
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &icon));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &icon)) << "the same icon was added twice";
  std::snprintf(icon.szTip, sizeof icon.szTip, "Modem: no line");
  // Only the tip is marked as valid, so the modification must leave the icon image in place.
  icon.uFlags = NIF_TIP;
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &icon));
  ASSERT_EQ(ui::TrayIcons().size(), 1u);
  EXPECT_EQ(ui::TrayIcons()[0].tip, "Modem: no line");
  EXPECT_NE(ui::TrayIcons()[0].icon, nullptr);

  // The window and identifier together name an icon, so identifier 2 finds none and adds no click.
  EXPECT_TRUE(ui::ClickTrayIcon(window, 1, WM_LBUTTONDBLCLK));
  EXPECT_FALSE(ui::ClickTrayIcon(window, 2, WM_LBUTTONDBLCLK));
  ui::PumpMessages();
  ASSERT_EQ(s_clicks.size(), 1u);
  // The callback message carries the icon's identifier in wParam and the mouse message in lParam.
  EXPECT_EQ(s_clicks[0].first, 1u);
  EXPECT_EQ(s_clicks[0].second, static_cast<LPARAM>(WM_LBUTTONDBLCLK));

  ui::RestartTaskbar();
  // The restart empties the tray at once; the icon returns only when the pumped message makes the
  // procedure add it.
  EXPECT_TRUE(ui::TrayIcons().empty());
  ui::PumpMessages();
  EXPECT_EQ(s_restarts, 1);
  ASSERT_EQ(ui::TrayIcons().size(), 1u);
  EXPECT_EQ(ui::TrayIcons()[0].tip, "Modem");
  // Deleting needs only the window and identifier, so no other field is marked valid.
  icon.uFlags = 0;
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &icon));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &icon));
}

}  // namespace
}  // namespace velarion::testing
