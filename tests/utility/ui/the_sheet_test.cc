/*
 * Drives the utility's property sheet through commands, keys, clicks and the tray icon, and checks
 * what a user would see. Each test installs a ScriptedModem, arms a callback with robot::After and
 * enters DoModal, which blocks; the callback runs inside that modal loop, stores what it sees in
 * locals and ends the sheet, and the outcome is checked once DoModal returns. A callback that did
 * not end the sheet would leave its test hanging. Modem state reaches the sheet through a record
 * published under the Guard lock. The recorded ticks, shell calls, message boxes and the sheet's
 * process state are shared by the tests, so the fixture resets them.
 */
#include "utility/ui/the_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/afx/cmd_ui.h"
#include "platform/core/registry_api.h"
#include "platform/resources/resources.h"
#include "platform/shell/help_window.h"
#include "platform/shell/shell_execute.h"
#include "platform/user/find_window.h"
#include "platform/user/icon_resource.h"
#include "platform/user/menu.h"
#include "platform/user/robot.h"
#include "platform/win32/data_exchange.h"
#include "tests/platform/user/ui_test.h"
#include "tests/utility/core/scripted_modem.h"
#include "utility/core/support.h"
#include "utility/ui/help_topics.h"
#include "utility/ui/the_app.h"

namespace {

using namespace velarion;
using velarion::testing::ScriptedModem;
namespace robot = velarion::ui::robot;

// Which page windows got a tick, in order.
std::vector<HWND>& Ticks() {
  static std::vector<HWND> ticks;
  return ticks;
}
// The window procedure each spied window had before, keyed by its handle, so that one TickSpy can
// serve several pages and still pass each message to the right original.
std::map<HWND, WNDPROC>& SpiedProcedures() {
  static std::map<HWND, WNDPROC> procedures;
  return procedures;
}
// Notes the window of a WM_TIMER and then forwards the message like the others, so a spied page
// still refreshes as usual. It finds the original procedure in the map, so a window must have gone
// through Spy first.
LRESULT TickSpy(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) Ticks().push_back(window);
  return CallWindowProc(SpiedProcedures()[window], window, message, wparam, lparam);
}
// Subclasses a window: SetWindowLongPtr installs TickSpy and returns the procedure it replaced,
// which is saved for forwarding. Spy on a window only once. A second call would save TickSpy as
// its own original, and the next message would make it call itself without end.
void Spy(HWND window) {
  SpiedProcedures()[window] =
      reinterpret_cast<WNDPROC>(SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TickSpy)));
}

// The icon handle expected in the tray for a resource number. With LR_SHARED, loading the same
// icon again at the same size gives the same handle, which is why the tests can compare handles
// instead of pixels.
HICON Picture(UINT id) {
  return static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(id), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_SHARED | LR_LOADMAP3DCOLORS));
}

// Holds the process-wide objects a sheet needs, without the whole program around it, and the
// helpers that feed it modem states and read back its page and tray icon.
class TheSheetTest : public velarion::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    resources::ResetResources();
    objects_ = std::make_unique<velarion::testing::ModemModelObjects>();
    app_ = std::make_unique<TheApp>();
    instance_message_ = std::make_unique<InstanceMessage>();
    tray_messages_ = std::make_unique<TrayMessages>();
    // The count of suppressed shows belongs to the process, not to one sheet. Left over from an
    // earlier test, it would change whether the next sheet appears.
    utility::ResetSheetProcessState();
    win32::StartShellRecording();
    ui::ResetMessageBoxes();
    // The recorder's statics live as long as the process, and a new window may reuse an old
    // handle, so both are emptied before each test.
    Ticks().clear();
    SpiedProcedures().clear();
  }
  void TearDown() override {
    win32::StopShellRecording();
    // The modem model goes first, then the other three in the reverse of their creation. All of
    // them must be gone before UiTest::TearDown takes away the user interface they were created
    // on.
    objects_.reset();
    tray_messages_.reset();
    instance_message_.reset();
    app_.reset();
    UiTest::TearDown();
    resources::ResetResources();
  }

  // Makes a scripted modem the current one and publishes a first record, so a sheet created
  // afterwards starts from a known state. The returned pointer lets the test script the start-up
  // results, publish later states and read the call counters.
  std::shared_ptr<ScriptedModem> Install(ModemType type, LinkState state = LinkConnected) {
    auto modem = std::make_shared<ScriptedModem>(type);
    ModemData::SetInstance(modem);
    Publish(*modem, state, "Connected");
    return modem;
  }
  // Plays the modem's worker: fills the working record and publishes it while holding the Guard
  // lock, so a reader taking the same lock cannot see half a change. The fields are all written
  // each time, so an omitted argument means unlocked or a zero counter, not the former value.
  static void Publish(ScriptedModem& modem, LinkState state, const std::string& text, bool locked = false,
                      uint32_t sent = 0, uint32_t received = 0) {
    // ASSERT_TRUE returns from the function when it fails, so nothing is written or unlocked
    // without the lock. It also requires a function returning void.
    ASSERT_TRUE(Guard::Instance().Lock(INFINITE));
    ModemData::Data& data = modem.WorkerData();
    data.state = state;
    data.stateText = text;
    data.locked = locked;
    data.sentCount = sent;
    data.receivedCount = received;
    modem.PublishNow();
    Guard::Instance().Unlock();
  }
  // Pages are told apart by their dialog template number; 0 stands for no active page.
  static UINT ActiveTemplate(const CTheSheet& sheet) {
    const CPropertyPage* page = sheet.GetActivePage();
    return page != nullptr ? page->TemplateId() : 0;
  }
  // The first tray icon, or a default one when the tray is empty, so a missing icon shows up as a
  // failed comparison and not as a read past the end.
  static ui::TrayIcon Shown() {
    auto icons = ui::TrayIcons();
    return icons.empty() ? ui::TrayIcon{} : icons[0];
  }

  // Held by pointer because their lifetime must lie between UiTest::SetUp and UiTest::TearDown;
  // plain members would be built before the one and destroyed after the other.
  std::unique_ptr<velarion::testing::ModemModelObjects> objects_;
  std::unique_ptr<TheApp> app_;
  std::unique_ptr<InstanceMessage> instance_message_;
  std::unique_ptr<TrayMessages> tray_messages_;
};

// Start-up tests stop at the first failure, and only a failure opens the sheet, on page 110. In
// the "modem fails" row the connection and modem tests run, the line test does not, and the Test
// page repeats both: 2 * 2 = 4 calls. In the training and testing rows all three results are
// scripted as failures, yet no test is run, so the sheet stays hidden on page 108.
TEST_F(TheSheetTest, StartUpTestsDecideWhetherAndWhereTheSheetOpens) {
  struct Case {
    const char* name;
    LinkState state;
    bool connection, modem, line;
    bool shown;
    UINT page;
    int tests;
  };
  const Case cases[] = {
      {"all pass", LinkConnected, true, true, true, false, 108, 3},
      {"modem fails", LinkConnected, true, false, true, true, 110, 2},
      {"connection fails", LinkDisconnected, false, true, true, true, 110, 1},
      {"training", LinkTraining, false, false, false, false, 108, 0},
      {"testing", LinkTesting, false, false, false, false, 108, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs the full count of suppressed shows again, since a hidden row before it has
    // used the count up.
    utility::ResetSheetProcessState();
    auto modem = Install(ModemTypeUSB, c.state);
    modem->testConnectionResult = c.connection;
    modem->testModemResult = c.modem;
    modem->testLineResult = c.line;
    CTheSheet sheet(57344);
    bool shown = true;
    UINT page = 0;
    bool run_at_once = false;
    bool opened = false;
    UINT opened_page = 0;
    // The first readings must come before ID_OPEN, which shows the sheet whatever the tests
    // decided. The second readings then prove that opening keeps the page the start-up chose.
    robot::After(100, [&] {
      shown = sheet.IsWindowVisible();
      page = ActiveTemplate(sheet);
      run_at_once = sheet.m_ppTest.m_bRunAtOnce;
      SendMessage(sheet.m_hWnd, WM_COMMAND, ID_OPEN, 0);
      opened = sheet.IsWindowVisible() && GetForegroundWindow() == sheet.m_hWnd;
      opened_page = ActiveTemplate(sheet);
      SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
    });
    EXPECT_EQ(sheet.DoModal(), 1);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(run_at_once, c.page == 110);
    // The Test page runs the same steps again as it opens, stopping at the same failure.
    EXPECT_EQ(modem->testCalls.load(), c.page == 110 ? 2 * c.tests : c.tests);
    EXPECT_TRUE(opened);
    EXPECT_EQ(opened_page, c.page);
    // The shown sheet was never suppressed; the hidden one used up both requests.
    EXPECT_EQ(utility::ShowSuppressionCounter(), c.shown ? 2 : 0);
  }
}

// Close and Escape only hide the sheet: the window stays alive and ID_OPEN brings it back. The
// system menu's SC_CLOSE is what ends DoModal here.
TEST_F(TheSheetTest, TheSheetHasCloseAndHelpButNoApplyAndHidesOnCloseOrEscape) {
  Install(ModemTypeUSB);
  CTheSheet sheet(57344);
  std::vector<std::string> tabs;
  bool ok_shown = true, apply = true, help = false;
  std::string close_text;
  bool hidden_by_close = false, hidden_by_escape = false, alive = false;
  robot::After(100, [&] {
    HWND window = sheet.m_hWnd;
    // A second instance's show is honoured once the two requests of the creation are used up.
    ShowWindow(window, SW_SHOWNORMAL);
    EXPECT_TRUE(IsWindowVisible(window));
    tabs = robot::TabTitles(sheet.GetTabControl());
    ok_shown = robot::IsShown(window, IDOK);
    apply = robot::FindControl(window, ID_APPLY_NOW) != nullptr;
    help = robot::IsShown(window, IDHELP) && robot::IsEnabled(window, IDHELP);
    close_text = robot::Text(window, IDCANCEL);
    EXPECT_TRUE(ui::SaveWindowPng(window, std::filesystem::path(VELARION_ARTIFACT_DIR) / "the_sheet.png"));
    // The face of the sheet beside its buttons is the classic grey.
    RECT frame{};
    GetWindowRect(window, &frame);
    // Samples a point 6 pixels from the left edge and 12 above the bottom edge of the window,
    // where no button covers the sheet's own background.
    EXPECT_EQ(robot::Pixel(window, 6, frame.bottom - frame.top - 12), RGB(192, 192, 192));
    EXPECT_EQ(LOWORD(SendMessage(window, DM_GETDEFID, 0, 0)), IDCANCEL);
    EXPECT_NE(SendMessage(window, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessage(window, WM_GETICON, ICON_SMALL, 0), 0);
    robot::Click(window, IDCANCEL);
    hidden_by_close = !IsWindowVisible(window) && IsWindow(window);
    // The sheet must be visible again before Escape is pressed, or the hidden state left by the
    // Close button would pass for the effect of the key.
    SendMessage(window, WM_COMMAND, ID_OPEN, 0);
    robot::Key(window, IDCANCEL, VK_ESCAPE);
    hidden_by_escape = !IsWindowVisible(window) && IsWindow(window);
    // Looks again from a later callback, so a close that was merely queued by the clicks above
    // would have taken effect by then. The handle is captured by value because the outer
    // callback's local is gone when this one runs.
    robot::After(10, [&, window] {
      alive = IsWindow(window);
      // The title bar's close box (and Alt+F4) ends the utility.
      SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Monitor", "Test", "Configuration", "About"}));
  EXPECT_FALSE(ok_shown);
  EXPECT_FALSE(apply);
  EXPECT_TRUE(help);
  EXPECT_EQ(close_text, "Close");
  EXPECT_TRUE(hidden_by_close);
  EXPECT_TRUE(hidden_by_escape);
  EXPECT_TRUE(alive);
}

TEST_F(TheSheetTest, ExitIsRefusedDuringATestAndIgnoredUnderABox) {
  Install(ModemTypeUSB);
  CTheSheet sheet(57344);
  // Message boxes take the application's main window as their owner and disable it while they are
  // open. Without this the sheet would stay enabled under the box.
  app_->m_pMainWnd = &sheet;
  bool alive_after_test_exit = false, alive_under_box = false;
  robot::After(100, [&] {
    HWND window = sheet.m_hWnd;
    // Holding the test lock stands in for a running test, so ID_EXIT must answer with the box of
    // help id 1004 and leave the sheet alive and still hidden. The lock is given back at once, as
    // the exit further down has to succeed.
    ASSERT_TRUE(Guard::Instance().LockForTest());
    SendMessage(window, WM_COMMAND, ID_EXIT, 0);
    Guard::Instance().UnlockForTest();
    alive_after_test_exit = IsWindow(window) && !IsWindowVisible(window);
    // While a box is open over the sheet, Exit and WM_CLOSE do nothing.
    win32::StartShellRecording(2);
    // Arms a callback for the next box, so it has to come before the help command that opens that
    // box. The shell result 2 makes the help file count as missing, which is what brings the box
    // up.
    ui::WhileNextMessageBoxOpen([window] {
      EXPECT_FALSE(IsWindowEnabled(window));
      SendMessage(window, WM_COMMAND, ID_EXIT, 0);
      SendMessage(window, WM_CLOSE, 0, 0);
    });
    SendMessage(window, WM_COMMAND, ID_HELP_TRAY, 0);
    // By now the box is closed and the sheet enabled again, so the same WM_CLOSE that was ignored
    // under the box ends the sheet.
    robot::After(10, [&, window] {
      alive_under_box = IsWindow(window) && IsWindowEnabled(window);
      PostMessage(window, WM_CLOSE, 0, 0);
    });
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  // The application object belongs to the fixture and outlives this local sheet, so it must not
  // keep a pointer to it.
  app_->m_pMainWnd = nullptr;
  EXPECT_TRUE(alive_after_test_exit);
  EXPECT_TRUE(alive_under_box);
  auto boxes = ui::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text,
            "A test is running. Please turn off the test before selecting another page or closing the application.");
  EXPECT_EQ(boxes[0].help_id, 1004u);
  EXPECT_EQ(boxes[1].help_id, 1003u);
}

TEST_F(TheSheetTest, HelpOpensThePagesFileOrTheIndexAndNamesAMissingFile) {
  Install(ModemTypeUSB);
  CTheSheet sheet(57344);
  std::vector<std::string> opened;
  robot::After(100, [&] {
    HWND window = sheet.m_hWnd;
    SendMessage(window, WM_COMMAND, ID_OPEN, 0);
    robot::Click(window, IDHELP);
    // The Test+ page can be made active only after the advanced pages have been added. It has no
    // help file of its own, so its Help opens the index.
    sheet.ToggleAdvancedPages();
    sheet.SetActivePage(&sheet.m_ppTest2);
    robot::Click(window, IDHELP);
    SendMessage(window, WM_COMMAND, ID_HELP_TRAY, 0);
    // The calls are copied before the recorder is started again with result 2, which begins the
    // part about a missing file.
    for (const auto& call : win32::RecordedShellCalls()) opened.push_back(call.verb + " " + call.file);
    win32::StartShellRecording(2);
    sheet.SetActivePage(&sheet.m_ppVersions);
    robot::Click(window, IDHELP);
    SendMessage(window, WM_COMMAND, ID_EXIT, 0);
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  std::string folder = GetModuleDirFilePath("help\\");
  EXPECT_EQ(opened, (std::vector<std::string>{"open " + folder + "Velarion Monitor.html", "open " + folder + "Index.html",
                                              "open " + folder + "index.html"}));
  auto boxes = ui::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to find the help file (" + folder +
                               "Velarion Config About.html). You may need to install the application again to "
                               "install the help.");
  EXPECT_TRUE(boxes[0].type & MB_ICONEXCLAMATION);
}

// On a machine the utility was installed on, Help shows the page's own topic in the help window
// and the tray's Help the index, in the same window.
TEST_F(TheSheetTest, HelpOfAnInstalledUtilityShowsItsTopicInTheHelpWindow) {
  Install(ModemTypeUSB);
  ASSERT_TRUE(utility::InstallHelpTopics());
  // SetUp turned on recording, which would catch the help request. It is switched off so that Help
  // reaches the help window.
  win32::StopShellRecording();
  CTheSheet sheet(57344);
  std::vector<std::string> captions;
  std::string monitor_text;
  robot::After(100, [&] {
    HWND window = sheet.m_hWnd;
    SendMessage(window, WM_COMMAND, ID_OPEN, 0);
    // Reads the title of the one help window after each request; a changed title shows that the
    // topic was replaced in place.
    auto caption = [&] {
      char text[128] = {};
      GetWindowText(ui::HelpWindow(), text, sizeof text);
      captions.push_back(text);
    };
    robot::Click(window, IDHELP);
    caption();
    char text[2048] = {};
    GetDlgItemText(ui::HelpWindow(), ui::kHelpText, text, sizeof text);
    monitor_text = text;
    sheet.SetActivePage(&sheet.m_ppTest);
    robot::Click(window, IDHELP);
    caption();
    SendMessage(window, WM_COMMAND, ID_HELP_TRAY, 0);
    caption();
    robot::Click(ui::HelpWindow(), IDCANCEL);
    SendMessage(window, WM_COMMAND, ID_EXIT, 0);
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  EXPECT_EQ(captions, (std::vector<std::string>{"Help - Monitor", "Help - Test", "Help - Velarion ADSL Utility"}));
  EXPECT_NE(monitor_text.find("The Monitor page shows"), std::string::npos) << monitor_text;
  EXPECT_TRUE(ui::ShownMessageBoxes().empty()) << "no missing file";
  EXPECT_EQ(ui::HelpWindow(), nullptr);
}

// Tab walks the Configuration+ page's controls in its template's order (the lists, then the
// VPI and VCI fields, then Revert; the ILMI list, which the USB modem does not use, and Apply,
// greyed until a change, are passed over, and statics, group boxes and the spin buttons are no
// stops), then the sheet's Close and Help and its tabs, and round to the page's first list;
// Shift+Tab walks back.
TEST_F(TheSheetTest, TabWalksAPageInItsTemplatesOrderAndThenTheSheet) {
  Install(ModemTypeUSB);
  CTheSheet sheet(57344);
  std::vector<int> forward, backward;
  bool apply_greyed = false, ilmi_greyed = false;
  robot::After(100, [&] {
    HWND window = sheet.m_hWnd;
    SendMessage(window, WM_COMMAND, ID_OPEN, 0);
    sheet.ToggleAdvancedPages();
    sheet.SetActivePage(&sheet.m_ppConfig);
    // Both controls are checked to be disabled, because the expected order relies on Tab passing
    // over them.
    apply_greyed = !IsWindowEnabled(GetDlgItem(sheet.m_ppConfig.m_hWnd, 1044));
    ilmi_greyed = !IsWindowEnabled(GetDlgItem(sheet.m_ppConfig.m_hWnd, 1015));
    SetFocus(GetDlgItem(sheet.m_ppConfig.m_hWnd, 1013));
    // The ring has eight stops. Starting on 1013, the eighth Tab returns there and the ninth
    // reaches 1014 again, which proves that the walk goes round.
    for (int i = 0; i < 9; ++i) {
      ui::PressKey(VK_TAB);
      robot::Settle();
      forward.push_back(GetDlgCtrlID(GetFocus()));
    }
    // Shift stays down for all three presses. The walk starts on 1014, where the forward one
    // ended, and so gives 1013, the tab control and Help.
    ui::KeyDown(VK_SHIFT);
    for (int i = 0; i < 3; ++i) {
      ui::PressKey(VK_TAB);
      robot::Settle();
      backward.push_back(GetDlgCtrlID(GetFocus()));
    }
    ui::KeyUp(VK_SHIFT);
    SendMessage(window, WM_COMMAND, ID_EXIT, 0);
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  EXPECT_TRUE(apply_greyed);
  EXPECT_TRUE(ilmi_greyed);
  EXPECT_EQ(forward, (std::vector<int>{1014, 1006, 1007, 1045, IDCANCEL, IDHELP, AFX_IDC_TAB_CONTROL, 1013, 1014}));
  EXPECT_EQ(backward, (std::vector<int>{1013, AFX_IDC_TAB_CONTROL, IDHELP}));
}

// Ticks are compared as a whole list, so an extra tick, a missing one or a different order fails
// alike. One second is long enough for one round and too short for a second one.
TEST_F(TheSheetTest, TicksReachTheRefreshedPagesInOrderOnlyWhileTheirWindowsExist) {
  Install(ModemTypeUSB);
  CTheSheet sheet(57344);
  std::vector<HWND> with_advanced, without_advanced, expected_with, expected_without;
  bool bins_with = false, bins_without = true;
  robot::After(100, [&] {
    SendMessage(sheet.m_hWnd, WM_COMMAND, ID_OPEN, 0);
    sheet.ToggleAdvancedPages();
    bins_with = Guard::Instance().IsBinsEnabled();
    // The pages are visited in an order unlike the expected tick order, so the result cannot
    // merely echo the order in which their windows were created.
    std::initializer_list<CPropertyPage*> pages = {&sheet.m_ppConfig, &sheet.m_ppVersions, &sheet.m_ppMonitor2,
                                                   &sheet.m_ppTest,   &sheet.m_ppTest2,    &sheet.m_ppMonitor};
    for (CPropertyPage* page : pages) {
      // A property page gets its window when it is first activated, so it can be spied on only
      // after this call. Power+ is left out on purpose and thus has no window to tick.
      sheet.SetActivePage(page);
      Spy(page->m_hWnd);
    }
    expected_with = {sheet.m_ppMonitor.m_hWnd, sheet.m_ppMonitor2.m_hWnd, sheet.m_ppVersions.m_hWnd,
                     sheet.m_ppConfig.m_hWnd};
    expected_without = {sheet.m_ppMonitor.m_hWnd, sheet.m_ppVersions.m_hWnd};
    Ticks().clear();
    robot::After(1000, [&] {
      with_advanced = Ticks();
      // Takes the advanced pages away, and with them the ticks of m_ppMonitor2 and m_ppConfig. The
      // bins setting of the Guard follows the same switch. Ticks are cleared afterwards so that
      // the second list holds nothing from the first round.
      sheet.ToggleAdvancedPages();
      bins_without = Guard::Instance().IsBinsEnabled();
      Ticks().clear();
      robot::After(1000, [&] {
        without_advanced = Ticks();
        SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
      });
    });
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  EXPECT_EQ(with_advanced, expected_with) << "Power+ was never shown, Test and Test+ get no ticks";
  EXPECT_EQ(without_advanced, expected_without);
  EXPECT_TRUE(bins_with);
  EXPECT_FALSE(bins_without);
}

// The sheet starts without a modem and must notice the new one by itself: the test only replaces
// the instance, publishes a record and waits a second. An Ethernet modem changes the tray id from
// 134 to 133 and adds the Upgrade tab; a USB modem changes neither.
TEST_F(TheSheetTest, AnEthernetModemFoundLaterGetsLockAndUpgradeAUsbModemNothing) {
  for (ModemType found : {ModemTypeEthernet, ModemTypeUSB}) {
    SCOPED_TRACE(found);
    Install(ModemTypeNone, LinkNoModem);
    CTheSheet sheet(57344);
    std::vector<std::string> tabs_before, tabs_after;
    UINT menu_before = 0, menu_after = 0;
    std::vector<ui::ShownMenu> menus;
    robot::After(100, [&] {
      tabs_before = robot::TabTitles(sheet.GetTabControl());
      menu_before = Shown().id;
      auto modem = std::make_shared<ScriptedModem>(found);
      ModemData::SetInstance(modem);
      Publish(*modem, LinkConnected, "Connected");
      robot::After(1000, [&] {
        tabs_after = robot::TabTitles(sheet.GetTabControl());
        menu_after = Shown().id;
        // The menu is opened only so that its items can be recorded; the scripted choice 0 is no
        // command.
        ui::ScriptMenuChoices({0});
        ui::ClickTrayIcon(sheet.m_hWnd, menu_after, WM_RBUTTONUP);
        robot::Settle();
        menus = ui::ShownMenus();
        SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
      });
    });
    EXPECT_EQ(sheet.DoModal(), 1);
    EXPECT_EQ(tabs_before, (std::vector<std::string>{"Monitor", "Test", "Configuration", "About"}));
    EXPECT_EQ(menu_before, 134u);
    ASSERT_FALSE(menus.empty());
    const auto& items = menus.back().items;
    if (found == ModemTypeEthernet) {
      EXPECT_EQ(tabs_after, (std::vector<std::string>{"Monitor", "Test", "Configuration", "About", "Upgrade"}));
      EXPECT_EQ(menu_after, 133u);
      ASSERT_GE(items.size(), 2u);
      EXPECT_EQ(items[1].id, ID_LOCK);
      EXPECT_TRUE(items[1].state & MF_DEFAULT) << "a double click now locks";
      EXPECT_FALSE(items[1].state & MF_GRAYED) << "connected";
    } else {
      EXPECT_EQ(tabs_after, tabs_before);
      EXPECT_EQ(menu_after, 134u);
    }
    // Recorded menus would otherwise carry over into the next round, whose check that a menu was
    // shown could then pass on an old one.
    ui::ResetMenus();
  }
}

// An Ethernet modem known from the start has Upgrade placed before About, while one found later
// gets it appended after About. The three zeros cover a double click that still means open, OnLock
// under a message box, and OnLock while disconnected.
TEST_F(TheSheetTest, AnEthernetModemAtTheStartHasItsUpgradePageAndLockOnlyActsWhenConnected) {
  auto modem = Install(ModemTypeEthernet);
  CTheSheet sheet(57344);
  std::vector<std::string> tabs;
  int toggles_connected = -1, toggles_disconnected = -1, toggles_under_box = -1;
  robot::After(100, [&] {
    tabs = robot::TabTitles(sheet.GetTabControl());
    sheet.ToggleAdvancedPages();
    ui::ClickTrayIcon(sheet.m_hWnd, 133, WM_LBUTTONDBLCLK);
    robot::Settle();
    toggles_connected = modem->lockToggles;
    // Makes the sheet the owner of the box below, so that it is disabled when OnLock is called
    // from inside the box. It is reset right after, before the sheet goes away.
    app_->m_pMainWnd = &sheet;
    ui::WhileNextMessageBoxOpen([&] { sheet.OnLock(); });
    AfxMessageBox("over the sheet");
    app_->m_pMainWnd = nullptr;
    toggles_under_box = modem->lockToggles;
    Publish(*modem, LinkDisconnected, "Disconnected");
    sheet.OnLock();
    toggles_disconnected = modem->lockToggles;
    SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Monitor", "Test", "Configuration", "Upgrade", "About"}));
  EXPECT_EQ(toggles_connected, 0) << "at start-up the double click opens";
  EXPECT_EQ(toggles_under_box, 0);
  EXPECT_EQ(toggles_disconnected, 0);
  // Directly, while connected and nothing is over the sheet, the toggle runs.
}

// The logo is the door to the advanced pages: only an Alt+click, and only with /advanced.
TEST_F(TheSheetTest, AltClickOnTheAboutLogoTogglesTheAdvancedPagesOnlyWithTheSwitch) {
  for (ModemType type : {ModemTypeUSB, ModemTypeEthernet}) {
    for (bool advanced : {false, true}) {
      SCOPED_TRACE(std::string(type == ModemTypeUSB ? "usb" : "eth") + (advanced ? " /advanced" : ""));
      // The object registers itself as the current command line when constructed, which is how the
      // sheet finds the switch. It lives for one round, so each round sees only its own flag.
      CMyCommandLineInfo command_line;
      command_line.advancedFlag = advanced;
      Install(type);
      CTheSheet sheet(57344);
      std::vector<std::vector<std::string>> tabs;
      bool alt_seen = false;
      robot::After(100, [&] {
        SendMessage(sheet.m_hWnd, WM_COMMAND, ID_OPEN, 0);
        sheet.SetActivePage(&sheet.m_ppAbout);
        robot::Settle();
        POINT logo = robot::CentreOf(robot::FindControl(sheet.m_hWnd, 1038));
        tabs.push_back(robot::TabTitles(sheet.GetTabControl()));
        ui::Click(logo);
        robot::Settle();
        tabs.push_back(robot::TabTitles(sheet.GetTabControl()));
        // Two Alt+clicks: with the switch, the first adds the four advanced tabs and the second
        // removes them; without it, neither changes anything.
        for (int round = 0; round < 2; ++round) {
          ui::KeyDown(VK_MENU);
          // Proves that the key really counted as held; otherwise an unchanged row of tabs could
          // just mean that Alt was never seen.
          alt_seen = (GetAsyncKeyState(VK_MENU) & 0x8000) != 0;
          ui::Click(logo);
          robot::Settle();
          ui::KeyUp(VK_MENU);
          robot::Settle();
          tabs.push_back(robot::TabTitles(sheet.GetTabControl()));
        }
        SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
      });
      EXPECT_EQ(sheet.DoModal(), 1);
      EXPECT_TRUE(alt_seen);
      std::vector<std::string> base{"Monitor", "Test", "Configuration", "About"};
      // Index 3 puts Upgrade between Configuration and About, the place it has when the modem is
      // known from the start.
      if (type == ModemTypeEthernet) base.insert(base.begin() + 3, "Upgrade");
      std::vector<std::string> with = base;
      for (const char* title : {"Monitor+", "Power+", "Test+", "Configuration+"}) with.push_back(title);
      ASSERT_EQ(tabs.size(), 4u);
      EXPECT_EQ(tabs[0], base);
      EXPECT_EQ(tabs[1], base) << "a click without Alt";
      EXPECT_EQ(tabs[2], advanced ? with : base);
      EXPECT_EQ(tabs[3], base);
    }
  }
}

// Calls UpdateTrayIcon by hand for each row, as the picture depends on the counters of the call
// before. Sent 10 to 11 with received 10 to 12 gives 137, received 12 to 13 alone gives 138, and
// no change gives 2. The locked row has traffic too, yet shows 135, so the lock wins. An empty
// state text makes the tip fall back to the utility's name.
TEST_F(TheSheetTest, TrayPictureAndTipFollowThePublishedRecord) {
  auto modem = Install(ModemTypeEthernet, LinkConnected);
  CTheSheet sheet(57344);
  struct Case {
    LinkState state;
    const char* text;
    bool locked;
    uint32_t sent, received;
    UINT picture;
    const char* tip;
  };
  // The first connected call takes the counters as they are: no traffic yet.
  const Case cases[] = {
      {LinkConnected, "Connected", false, 10, 10, 2, "Connected"},
      {LinkConnected, "Connected", false, 11, 12, 137, "Connected"},
      {LinkConnected, "Connected", false, 11, 13, 138, "Connected"},
      {LinkConnected, "Connected", false, 11, 13, 2, "Connected"},
      {LinkConnected, "Connected", true, 12, 14, 135, "Connected (Locked)"},
      {LinkTraining, "Training", false, 0, 0, 136, "Training"},
      {LinkTesting, "Testing", false, 0, 0, 2, "Testing"},
      {LinkDisconnected, "", false, 0, 0, 104, "Tarvex Velarion ADSL Utility"},
  };
  std::vector<std::string> failures;
  int toggles = -1;
  robot::After(100, [&] {
    // Forgets the counters remembered while the sheet was starting, which were published as 0.
    // Otherwise the first row's 10 and 10 could count as traffic.
    utility::ResetSheetProcessState();
    for (const Case& c : cases) {
      Publish(*modem, c.state, c.text, c.locked, c.sent, c.received);
      sheet.UpdateTrayIcon();
      ui::TrayIcon shown = Shown();
      // Mismatches are collected rather than asserted, so one run reports all wrong rows and the
      // callback still gets to the exit command.
      if (shown.icon != Picture(c.picture) || shown.tip != c.tip) {
        failures.push_back(std::string(c.text) + " " + std::to_string(c.picture) + " tip '" + shown.tip + "'");
      }
    }
    // Explorer restarts: the icon comes back as it was.
    ui::RestartTaskbar();
    robot::Settle();
    if (Shown().icon != Picture(104) || Shown().tip != "Tarvex Velarion ADSL Utility") failures.push_back("restart");
    // Connected, unlocked and with no box open, OnLock does toggle; this is the counterpart to the
    // refusals tested above.
    Publish(*modem, LinkConnected, "Connected");
    sheet.OnLock();
    toggles = modem->lockToggles;
    SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(toggles, 1);
}

}  // namespace

namespace {

// Unlocking through the sheet (tray double click or command) asks for the stored password;
// locking never asks.
TEST_F(TheSheetTest, UnlockingAsksForThePasswordAndLockingNever) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Velarion ADSL Utility", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  const char digest[] = "E2FC714C4727EE9395F324CD2E7F331F";  // "abcd"
  // The size passed is that of the whole array, since a REG_SZ value is stored with its
  // terminating null.
  ASSERT_EQ(RegSetValueEx(key, "Password", 0, REG_SZ, reinterpret_cast<const BYTE*>(digest), sizeof digest),
            ERROR_SUCCESS);
  RegCloseKey(key);
  auto modem = Install(ModemTypeEthernet);
  CTheSheet sheet(57344);
  int prompts = 0;
  std::vector<int> toggles;
  // Arms the reply before the prompt exists. OnLock blocks while the prompt is open, so the reply
  // has to run from the prompt's own message loop. When no prompt is found it returns without
  // counting, which lets the test tell that none was shown.
  auto answer = [&prompts](const char* entry) {
    robot::After(30, [&prompts, entry] {
      HWND prompt = FindWindow(nullptr, "Authenticate");
      if (prompt == nullptr) return;
      ++prompts;
      SetDlgItemText(prompt, 1004, entry);
      robot::Click(prompt, IDOK);
    });
  };
  robot::After(100, [&] {
    // Starts locked, so the next commands are unlock requests. "ABCD" is refused with a box and no
    // toggle, which shows that the password is case-sensitive; "abcd" then brings the count to 1.
    Publish(*modem, LinkConnected, "Connected", true);
    answer("ABCD");
    SendMessage(sheet.m_hWnd, WM_COMMAND, ID_LOCK, 0);
    toggles.push_back(modem->lockToggles);
    answer("abcd");
    sheet.OnLock();
    toggles.push_back(modem->lockToggles);
    Publish(*modem, LinkConnected, "Connected", false);
    // A reply is armed although no prompt is expected: if locking did ask, the reply would answer
    // it and prompts would become 3 instead of the test hanging.
    answer("abcd");
    sheet.OnLock();
    robot::Settle();
    toggles.push_back(modem->lockToggles);
    SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
  });
  EXPECT_EQ(sheet.DoModal(), 1);
  EXPECT_EQ(toggles, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(prompts, 2);
  auto boxes = ui::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].help_id, 403u);
}

}  // namespace
