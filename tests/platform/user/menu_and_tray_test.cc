/*
 * Drives the window system's menus and tray icons through Win32-style calls, then reads back what
 * was shown through hooks in the ui namespace. A pop-up menu gets its answer in one of two ways:
 * from a list scripted beforehand, or, once menus are shown as windows, from clicks and keys that
 * robot steps send while TrackPopupMenu is still waiting. Those steps must therefore be scheduled
 * before the call that opens the menu. Messages posted to a window, such as a tray click, take
 * effect when the test pumps or peeks the queue, so several checks depend on whether that has
 * happened yet.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/gdi/surface.h"
#include "platform/user/find_window.h"
#include "platform/user/robot.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

class ShellTest : public UiTest {};

TEST_F(ShellTest, PopupMenuChoosesByScriptAndSkipsDisabledItems) {
  HWND owner = MakeWindow();
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 10, "&Open");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING | MF_GRAYED, 11, "&Retrain");
  AppendMenu(menu, MF_STRING, 12, "E&xit");
  SetMenuDefaultItem(menu, 10, FALSE);
  CheckMenuItem(menu, 12, MF_BYCOMMAND | MF_CHECKED);
  EXPECT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_EQ(GetMenuItemID(menu, 3), 12u);
  EXPECT_EQ(GetMenuState(menu, 12, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

  // The answers are used up one per TrackPopupMenu call: 12 is enabled and comes back as the
  // result, while 11 is grayed, so the second call returns 0 as if nothing had been chosen.
  ui::ScriptMenuChoices({12, 11});
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 50, 60, 0, owner, nullptr), 12);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 50, 60, 0, owner, nullptr), 0) << "a grayed item was chosen";
  ui::ScriptMenuChoices({10});
  // Without TPM_RETURNCMD the result tells success, not the item; the chosen id waits in the
  // owner's queue as WM_COMMAND.
  EXPECT_TRUE(TrackPopupMenu(menu, 0, 50, 60, 0, owner, nullptr));
  MSG message;
  ASSERT_TRUE(PeekMessage(&message, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(LOWORD(message.wParam), 10);

  auto shown = ui::ShownMenus();
  // Three calls opened the menu, and the one whose answer was refused counts as shown too.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].items[0].text, "&Open");
  EXPECT_EQ(shown[0].items[0].state & MF_DEFAULT, MF_DEFAULT);
  EXPECT_EQ(shown[0].items[1].state & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(GetMenuItemCount(menu), -1);
}

TEST_F(ShellTest, SystemMenuIsTheWindowsOwnCopyOfTheStandardItems) {
  HWND window = MakeWindow();
  HMENU menu = GetSystemMenu(window, FALSE);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetSystemMenu(window, FALSE), menu) << "the second call gives the same copy";
  // The 0 at index 5 is the separator's id, so ids and positions line up in the loop below.
  const UINT ids[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE};
  ASSERT_EQ(GetMenuItemCount(menu), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetMenuItemID(menu, i), ids[i]) << i;
  EXPECT_EQ(GetMenuState(menu, 5, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  // The hidden settings window's removals leave it empty.
  for (UINT id : {SC_RESTORE, SC_SIZE, SC_MOVE, SC_MAXIMIZE, SC_MINIMIZE}) EXPECT_TRUE(DeleteMenu(menu, id, MF_BYCOMMAND));
  // The separator has no command id of its own to be found by. With the five items before it gone,
  // it has moved from position 5 to position 0.
  EXPECT_TRUE(DeleteMenu(menu, 0, MF_BYPOSITION));
  EXPECT_TRUE(DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(menu), 0);
  EXPECT_EQ(GetMenuItemCount(GetSystemMenu(MakeWindow(), FALSE)), 7) << "another window has its own";

  // TRUE asks for a reset: it returns no handle and makes the old one stale, so a caller must
  // fetch the menu again with FALSE.
  EXPECT_EQ(GetSystemMenu(window, TRUE), nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), -1) << "reverting destroys the copy";
  EXPECT_EQ(GetMenuItemCount(GetSystemMenu(window, FALSE)), 7) << "and the next copy is whole again";
  // Fetched while the window still exists, so that the handle can be tested after the window is
  // destroyed.
  HMENU last = GetSystemMenu(window, FALSE);
  DestroyWindow(window);
  EXPECT_EQ(GetMenuItemCount(last), -1) << "the copy goes with its window";
  EXPECT_EQ(GetSystemMenu(window, FALSE), nullptr);
}

// A pop-up menu shown as a window, answered by a person's clicks and keys: each case runs its
// steps while the menu is open and ends with the menu closed by its own rule.
TEST_F(ShellTest, PopupMenuAsWindowTakesClicksAndKeysAndClosesOnAClickOutside) {
  HWND owner = MakeWindow("Owner");
  // The owner has to be active before a menu opens, or the later check that the menu left the
  // activation alone would prove nothing.
  SetForegroundWindow(owner);
  ui::SetScreenSize(640, 480);
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 10, "&Open");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING | MF_GRAYED, 11, "&Retrain");
  AppendMenu(menu, MF_STRING, 12, "E&xit");
  AppendMenu(menu, MF_STRING, 13, "&Old");
  SetMenuDefaultItem(menu, 10, FALSE);
  // What a step does to the open menu: click an item (by position), click outside it, press a key.
  enum class Act { ClickItem, ClickOutside, Key, AltKey };
  // The value is an item's position for ClickItem and a virtual key for Key; the other two acts
  // ignore it.
  struct Step {
    Act act;
    int value;
  };
  // The choice is what TrackPopupMenu must return, 0 when the menu closes with nothing chosen.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    UINT choice;
  };
  // In the arrows case, Down marks Open, the next Down passes the separator to the grayed Retrain,
  // Enter there is ignored, Down reaches Exit and Enter returns 12. In the two-item letter case, O
  // goes to Open, then Old, then Open again, so Enter returns 10.
  const Case cases[] = {
      {"a click on an item", {{Act::ClickItem, 3}}, 12},
      {"a grayed item keeps the menu open", {{Act::ClickItem, 2}, {Act::ClickItem, 0}}, 10},
      {"a click on the separator keeps it open", {{Act::ClickItem, 1}, {Act::Key, VK_ESCAPE}}, 0},
      {"a click outside dismisses", {{Act::ClickOutside, 0}}, 0},
      {"the arrows skip the separator, Enter on a grayed item does nothing",
       {{Act::Key, VK_DOWN}, {Act::Key, VK_DOWN}, {Act::Key, VK_RETURN}, {Act::Key, VK_DOWN}, {Act::Key, VK_RETURN}},
       12},
      {"up from nothing goes round to the last item", {{Act::Key, VK_UP}, {Act::Key, VK_RETURN}}, 13},
      {"a letter of one item chooses it", {{Act::Key, 'X'}}, 12},
      {"a letter of a grayed item chooses nothing", {{Act::Key, 'R'}, {Act::Key, VK_ESCAPE}}, 0},
      {"a letter of two items moves between them",
       {{Act::Key, 'O'}, {Act::Key, 'O'}, {Act::Key, 'O'}, {Act::Key, VK_RETURN}}, 10},
      {"Alt closes it", {{Act::AltKey, 0}}, 0},
  };
  ui::ShowMenusAsWindows(true);
  for (const Case& c : cases) {
    ui::ScriptMenuChoices({13});  // never read: the person at the screen answers
    Log().clear();
    HWND shown = nullptr;
    RECT area{};
    HWND active_while_open = nullptr;
    std::size_t next = 0;
    // A named std::function, because each step schedules the next by passing this same object on.
    // It captures the loop body's variables by reference, which works because TrackPopupMenu keeps
    // that body alive while the steps run.
    std::function<void()> act = [&] {
      // What the previous step's click did to the activation.
      active_while_open = GetActiveWindow();
      // TrackPopupMenu hands out no window handle, but the open menu captures the mouse, so the
      // capture identifies its window.
      shown = GetCapture();
      ASSERT_NE(shown, nullptr) << c.what << ": the menu does not hold the mouse";
      GetWindowRect(shown, &area);
      // The bands: 2 pixels of frame, 18 an item, 9 a separator.
      const int tops[] = {2, 20, 29, 47, 65};
      // Counted before the act, since the act may close the menu; the count then tells whether
      // another step is due.
      const Step& step = c.steps[next++];
      switch (step.act) {
        case Act::ClickItem:
          // Eight pixels below a band's top stays inside every band, even the separator's: 20 + 8
          // = 28 is the last of its nine rows.
          ui::Click(POINT{area.left + 30, area.top + tops[step.value] + 8});
          break;
        case Act::ClickOutside:
          ui::Click(POINT{150, 150});
          break;
        case Act::Key:
          ui::PressKey(step.value);
          break;
        case Act::AltKey:
          ui::PressKey(VK_MENU);
          break;
      }
      if (next < c.steps.size()) ui::robot::After(10, act);
    };
    ui::robot::After(10, act);
    // The point lies 10 pixels from the right and bottom edges of the 640 by 480 screen, so the
    // menu has no room to open down and to the right.
    UINT choice = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 630, 470, 0, owner, nullptr));
    EXPECT_EQ(choice, c.choice) << c.what;
    // If a click on the grayed item closed the menu, for example, the count would stand at 1 of 2
    // steps here.
    EXPECT_EQ(next, c.steps.size()) << c.what << ": the menu closed before its last step";
    EXPECT_FALSE(IsWindow(shown)) << c.what;
    EXPECT_EQ(GetCapture(), nullptr) << c.what;
    EXPECT_EQ(active_while_open, owner) << c.what << ": the menu took the activation";
    // Held inside the screen: above and to the left of the point near the corner.
    EXPECT_LE(area.right, 630) << c.what;
    EXPECT_LE(area.bottom, 470) << c.what;
    EXPECT_GT(area.right - area.left, 40) << c.what;
    // Four text items and one separator: 2 + 72 + 9 + 2 = 85 pixels.
    EXPECT_EQ(area.bottom - area.top, 2 + 4 * 18 + 9 + 2) << c.what;
    // Pumped before the log is read, so that a click still queued for the owner would show up in
    // it.
    ui::PumpMessages();
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "down"), 0) << c.what << ": the closing click went on to the owner";
  }
  // Without TPM_RETURNCMD the choice comes to the owner as its command.
  ui::robot::After(10, [] { ui::PressKey('X'); });
  EXPECT_TRUE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 200, 200, 0, owner, nullptr));
  MSG message;
  ASSERT_TRUE(PeekMessage(&message, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(LOWORD(message.wParam), 12);
  // One showing for each case and one for the command test above.
  ASSERT_EQ(ui::ShownMenus().size(), std::size(cases) + 1);
  EXPECT_EQ(ui::ShownMenus().back().items.size(), 5u);
  DestroyMenu(menu);
}

// The open menu's pixels are the menu's picture, with the item under the mouse in the
// selection colours.
TEST_F(ShellTest, PopupMenuWindowShowsTheMenuPictureAndTheItemUnderTheMouse) {
  HWND owner = MakeWindow("Owner");
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 10, "&Open");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING, 12, "E&xit");
  ui::ShowMenusAsWindows(true);
  std::shared_ptr<gdi::Surface> before, after;
  RECT area{};
  ui::robot::After(10, [&] {
    HWND shown = GetCapture();
    ASSERT_NE(shown, nullptr);
    GetWindowRect(shown, &area);
    // Taken before the mouse moves onto an item, so this picture has no highlight and can be
    // compared with the saved one.
    before = ui::RenderWindow(shown);
    // Exit's band starts at 2 + 18 + 9 = 29, so the mouse rests on row 37.
    ui::MoveMouse(POINT{area.left + 30, area.top + 29 + 8});
    // The handle is captured by value because it is a local of the outer step, which has returned
    // by the time this one runs; the references are to the test's own variables, still alive while
    // the menu is open.
    ui::robot::After(10, [&, shown] {
      after = ui::RenderWindow(shown);
      ui::PressKey(VK_ESCAPE);
    });
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 300, 200, 0, owner, nullptr), 0);
  ASSERT_TRUE(before && after);
  // The picture goes into the test machine's temporary root, never into the working folder.
  const std::filesystem::path picture_path = root() / "menu_window_picture.png";
  ASSERT_TRUE(ui::SaveMenuPng(ui::ShownMenus()[0], picture_path));
  std::string error;
  auto picture = gdi::Surface::ReadPng(picture_path, &error);
  ASSERT_TRUE(picture) << error;
  // The sizes must agree first, because the loops below read both pictures within the bounds of
  // one.
  ASSERT_EQ(before->width(), picture->width());
  ASSERT_EQ(before->height(), picture->height());
  int differing = 0;
  for (int y = 0; y < picture->height(); ++y) {
    for (int x = 0; x < picture->width(); ++x) differing += before->GetPixel(x, y) != picture->GetPixel(x, y);
  }
  EXPECT_EQ(differing, 0) << "the window does not show the menu's picture";
  const COLORREF selection = GetSysColor(COLOR_HIGHLIGHT);
  // Exit's band (rows 29..46) is in the selection colour at its left, Open's is not.
  EXPECT_EQ(after->GetPixel(4, 30), selection);
  EXPECT_EQ(after->GetPixel(4, 45), selection);
  // Row 10 is in Open's band, rows 2 to 19. Together with the earlier picture's row 30, it shows
  // that the colour came from the mouse and only to the item under it.
  EXPECT_NE(after->GetPixel(4, 10), selection);
  EXPECT_NE(before->GetPixel(4, 30), selection);
  // The text turned to the selection's text colour somewhere in the band.
  bool light_text = false;
  for (int x = 18; x < after->width() - 4; ++x) {
    for (int y = 30; y < 46; ++y) light_text = light_text || after->GetPixel(x, y) == GetSysColor(COLOR_HIGHLIGHTTEXT);
  }
  EXPECT_TRUE(light_text);
  DestroyMenu(menu);
}

TEST_F(ShellTest, TrayIconCallsBackAndIsAddedAgainAfterTheTaskbarRestarts) {
  // The window procedure is a lambda without captures, as a plain function pointer requires, so
  // what it shares with the test must be static. The values are set afresh below because statics
  // outlive one run of the test.
  static UINT s_taskbar_created = 0;
  static int s_restarts = 0;
  static std::vector<std::pair<WPARAM, LPARAM>> s_clicks;
  // The message number is known only at run time. It must be stored before the window exists,
  // since the initial 0 equals WM_NULL and the procedure would take that message for a restart.
  s_taskbar_created = RegisterWindowMessage("TaskbarCreated");
  s_restarts = 0;
  s_clicks.clear();
  WNDCLASS window_class{};
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_APP + 1) s_clicks.emplace_back(wparam, lparam);
    if (message == s_taskbar_created) {
      ++s_restarts;
      NOTIFYICONDATA icon{};
      icon.cbSize = sizeof icon;
      icon.hWnd = window;
      icon.uID = 1;
      icon.uFlags = NIF_MESSAGE | NIF_TIP;
      icon.uCallbackMessage = WM_APP + 1;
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
  // An icon is identified by its window and id together, so a second add of the same pair is
  // refused.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &icon)) << "the same icon was added twice";
  std::snprintf(icon.szTip, sizeof icon.szTip, "Modem: no line");
  // With only NIF_TIP set, the change touches the text and leaves the icon's picture and callback
  // message as they were.
  icon.uFlags = NIF_TIP;
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &icon));
  ASSERT_EQ(ui::TrayIcons().size(), 1u);
  EXPECT_EQ(ui::TrayIcons()[0].tip, "Modem: no line");
  EXPECT_NE(ui::TrayIcons()[0].icon, nullptr);

  EXPECT_TRUE(ui::ClickTrayIcon(window, 1, WM_LBUTTONDBLCLK));
  // No icon has id 2, so this click finds no target and adds nothing to the recorded clicks.
  EXPECT_FALSE(ui::ClickTrayIcon(window, 2, WM_LBUTTONDBLCLK));
  ui::PumpMessages();
  ASSERT_EQ(s_clicks.size(), 1u);
  // The callback carries the icon's id in wParam and the mouse message in lParam.
  EXPECT_EQ(s_clicks[0].first, 1u);
  EXPECT_EQ(s_clicks[0].second, static_cast<LPARAM>(WM_LBUTTONDBLCLK));

  ui::RestartTaskbar();
  // Checked before pumping: the icons vanish at once, but the window adds its own back only when
  // it handles the broadcast.
  EXPECT_TRUE(ui::TrayIcons().empty());
  ui::PumpMessages();
  EXPECT_EQ(s_restarts, 1);
  ASSERT_EQ(ui::TrayIcons().size(), 1u);
  // The shorter tip proves that the icon came from the window procedure and is not the old one
  // kept, whose tip was "Modem: no line".
  EXPECT_EQ(ui::TrayIcons()[0].tip, "Modem");
  icon.uFlags = 0;
  // Deleting needs just the window and id, so the test's own structure also matches the icon the
  // procedure added under id 1.
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &icon));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &icon));
}

}  // namespace
}  // namespace velarion::testing
