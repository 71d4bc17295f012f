/*
 * Drives a tray icon through simulated clicks, menus and a taskbar restart, and checks what the
 * taskbar shows and which commands come out. A click reaches the owner window as the callback
 * message, the owner hands it to the icon, and the WM_COMMAND that results is recorded in the
 * owner's list. Menu states take another path: the owner is asked through OnCmdMsg which commands
 * it handles. The owner's window has to exist before the icon is created on it.
 */
#include "utility/ui/tray_icon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/afx/cmd_ui.h"
#include "platform/resources/resources.h"
#include "platform/user/icon_resource.h"
#include "platform/user/menu.h"
#include "tests/platform/user/ui_test.h"
#include "utility/ui/resources/utility_resources.h"

namespace {

using namespace velarion;

constexpr UINT kCallback = WM_USER + 77;
constexpr UINT kOpen = 32777;
constexpr UINT kLock = 32772;

// The icon's owner: passes the icon's notifications on, records the commands, and has the
// Open and Lock handlers (Lock's update by the link state) but none for Help and Exit.
class Owner : public CWnd {
 public:
  TrayIcon* icon = nullptr;
  std::vector<UINT> commands;
  bool connected = false;
  bool locked = false;

  // FALSE means there is no handler. Open answers FALSE to an update request but TRUE to
  // CN_COMMAND, and the menu test expects that to keep it enabled. Nothing is executed here;
  // commands are recorded in WindowProc.
  BOOL OnCmdMsg(UINT id, int code, CCmdUI* update) override {
    if (id != kOpen && id != kLock) return FALSE;
    if (code == CN_UPDATE_COMMAND_UI && id == kLock) {
      update->Enable(connected);
      update->SetCheck(locked ? 1 : 0);
      return TRUE;
    }
    return code == CN_COMMAND;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    // The pointer is set only after CreateEx, so messages sent during creation go to the base
    // class.
    if (message == kCallback && icon != nullptr) return icon->OnTrayNotify(wparam, lparam);
    if (message == WM_COMMAND) commands.push_back(LOWORD(wparam));
    return CWnd::WindowProc(message, wparam, lparam);
  }
};

class TrayIconTest : public velarion::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    resources::ResetResources();
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    ASSERT_TRUE(owner_.CreateEx(0, "Static", "owner", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    owner_.icon = &icon_;
  }
  void TearDown() override {
    // The icon goes first, while the window it reports to still exists.
    icon_.Remove();
    owner_.DestroyWindow();
    UiTest::TearDown();
    resources::ResetResources();
  }
  std::string ShownTip() {
    auto icons = ui::TrayIcons();
    return icons.empty() ? "<none>" : icons[0].tip;
  }
  // Pumping before returning lets the caller check the effects of the click at once; a running
  // click timer still needs RunMessagesFor.
  void Mouse(UINT message) {
    ui::ClickTrayIcon(owner_.m_hWnd, icon_.Data().uID, message);
    ui::PumpMessages();
  }

  Owner owner_;
  TrayIcon icon_;
};

TEST_F(TrayIconTest, TheRecordHasTheLongTipAndTipsAreCutToIt) {
  // The 488-byte form of the 32-bit system; its 64-bit handles make ours wider.
  static_assert(sizeof(NOTIFYICONDATA) == (sizeof(void*) == 4 ? 488 : 504));
  static_assert(sizeof(NOTIFYICONDATA::szTip) == 128);
  ASSERT_TRUE(icon_.Create(134, kOpen, kOpen, &owner_, kCallback));
  struct Case {
    std::size_t length;
    std::string shown;
  };
  const std::string long_text(200, 'x');
  // The 128-character field includes the terminating null, so 127 characters fit whole. A text of
  // 128 is cut to 124 plus three dots, again 127.
  for (const Case& c : {Case{127, long_text.substr(0, 127)}, Case{128, long_text.substr(0, 124) + "..."},
                        Case{200, long_text.substr(0, 124) + "..."}, Case{0, ""}}) {
    icon_.SetTooltipText(long_text.substr(0, c.length));
    EXPECT_EQ(ShownTip(), c.shown) << c.length;
  }
}

TEST_F(TrayIconTest, ClicksAndDoubleClicksRunTheirOwnCommands) {
  ASSERT_TRUE(icon_.Create(133, kLock, kOpen, &owner_, kCallback));
  // A double click: the click timer is dropped, only the double-click command runs.
  Mouse(WM_LBUTTONDOWN);
  Mouse(WM_LBUTTONUP);
  Mouse(WM_LBUTTONDBLCLK);
  // Twice the double-click time is long enough for a click command still pending to show up in the
  // list.
  ui::RunMessagesFor(std::chrono::milliseconds(2 * GetDoubleClickTime()));
  EXPECT_EQ(owner_.commands, std::vector<UINT>{kLock});
  // Two single clicks further apart than the double-click time: the click command twice.
  owner_.commands.clear();
  for (int i = 0; i < 2; ++i) {
    Mouse(WM_LBUTTONDOWN);
    Mouse(WM_LBUTTONUP);
    // The extra 50 ms let the click timer expire before the next press, so the two clicks stay
    // separate.
    ui::RunMessagesFor(std::chrono::milliseconds(GetDoubleClickTime() + 50));
  }
  EXPECT_EQ(owner_.commands, (std::vector<UINT>{kOpen, kOpen}));
  // A second press within the time restarts the one timer: one command, later.
  owner_.commands.clear();
  Mouse(WM_LBUTTONDOWN);
  // With a double-click time of 500 ms, the presses come at 0 and 400 and the list is checked at
  // 800. The first timer would have fired at 500; the restarted one is due at 900, within the last
  // wait.
  ui::RunMessagesFor(std::chrono::milliseconds(GetDoubleClickTime() - 100));
  Mouse(WM_LBUTTONDOWN);
  ui::RunMessagesFor(std::chrono::milliseconds(GetDoubleClickTime() - 100));
  EXPECT_TRUE(owner_.commands.empty());
  ui::RunMessagesFor(std::chrono::milliseconds(200));
  EXPECT_EQ(owner_.commands, std::vector<UINT>{kOpen});
  EXPECT_FALSE(icon_.OnTrayNotify(999, WM_LBUTTONDOWN)) << "another icon's notification";
  EXPECT_FALSE(icon_.OnTrayNotify(133, WM_MOUSEMOVE));
}

TEST_F(TrayIconTest, ContextMenuShowsWhatTheOwnerAllows) {
  ASSERT_TRUE(icon_.Create(133, kLock, kOpen, &owner_, kCallback));
  struct Case {
    bool connected;
    bool locked;
    UINT lock_state;
  };
  for (Case c : {Case{false, false, MF_GRAYED}, Case{true, false, 0}, Case{true, true, MF_CHECKED}}) {
    owner_.connected = c.connected;
    owner_.locked = c.locked;
    // The choice is scripted before the click, since the menu opens while the click is handled.
    // Zero picks no command.
    ui::ScriptMenuChoices({0});
    Mouse(WM_RBUTTONUP);
  }
  auto menus = ui::ShownMenus();
  ASSERT_EQ(menus.size(), 3u);
  for (std::size_t i = 0; i < menus.size(); ++i) {
    const auto& items = menus[i].items;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].state & (MF_GRAYED | MF_DEFAULT), 0u) << "Open has a handler";
    // The menus are in the order of the cases: 0 is disconnected, 1 connected, 2 connected and
    // locked.
    EXPECT_EQ(items[1].state & (MF_GRAYED | MF_CHECKED), (i == 0 ? MF_GRAYED : i == 2 ? MF_CHECKED : 0u)) << i;
    EXPECT_TRUE(items[1].state & MF_DEFAULT) << "the double-click command is the default";
    EXPECT_TRUE(items[3].state & MF_GRAYED) << "Help has no handler here";
    EXPECT_TRUE(items[4].state & MF_GRAYED) << "Exit has no handler here";
  }
  // A tray menu's owner must be in the foreground, or Windows does not close the menu on a click
  // elsewhere.
  EXPECT_EQ(GetForegroundWindow(), owner_.m_hWnd);
  std::filesystem::path png = std::filesystem::path(VELARION_ARTIFACT_DIR) / "tray_menu_133.png";
  // The third menu is used because Lock is enabled there, so its text is not drawn gray.
  ASSERT_TRUE(ui::SaveMenuPng(menus[2], png));
  auto picture = gdi::Surface::ReadPng(png);
  ASSERT_TRUE(picture);
  // The default item is bold: its row has more dark pixels than the same text would in plain.
  auto dark_in_row = [&](int top) {
    // Only pure black counts. Rows are 18 pixels high from y = 2, so Open starts at 2 and Lock at
    // 20.
    int dark = 0;
    for (int y = top; y < top + 18; ++y)
      for (int x = 0; x < picture->width(); ++x) dark += picture->GetPixel(x, y) == RGB(0, 0, 0);
    return dark;
  };
  EXPECT_GT(dark_in_row(2 + 18), dark_in_row(2) + 10) << "\"Lock\" (bold, checked) against \"Open\"";

  // A system command needs no handler; another command without one is disabled.
  HMENU popup = CreatePopupMenu();
  AppendMenu(popup, MF_STRING, 0xF060, "Close");
  AppendMenu(popup, MF_STRING, 40000, "Other");
  UpdateMenuCommands(popup, &owner_);
  EXPECT_EQ(GetMenuState(popup, 0xF060, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(GetMenuState(popup, 40000, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  // The popup belongs to no window, so nothing else would free it.
  DestroyMenu(popup);
}

TEST_F(TrayIconTest, PictureAndTipComeBackAfterTheTaskbarRestarts) {
  ASSERT_TRUE(icon_.Create(134, kOpen, kOpen, &owner_, kCallback));
  EXPECT_EQ(ui::TrayIcons()[0].icon, nullptr) << "added with its message only";
  icon_.SetIcon(137);
  icon_.SetTooltipText("Connected");
  icon_.SetIcon(999);  // no such icon: the picture stays
  EXPECT_EQ(ui::IconResourceId(ui::TrayIcons()[0].icon), 137);
  ui::RestartTaskbar();
  EXPECT_TRUE(ui::TrayIcons().empty());
  // The taskbar has lost the icon, so picture, tip and callback message must come from what the
  // object kept.
  icon_.Show();
  auto icons = ui::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(ui::IconResourceId(icons[0].icon), 137);
  EXPECT_EQ(icons[0].tip, "Connected");
  EXPECT_EQ(icons[0].callback_message, kCallback);
  icon_.Remove();
  EXPECT_TRUE(ui::TrayIcons().empty());
  // TearDown calls Remove again after this, so a second removal has to be harmless.
  EXPECT_EQ(icon_.Data().uID, 0u);
}

}  // namespace
