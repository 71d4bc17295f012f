/*
 * Runs the monitor and power pages inside a property sheet against a simulated modem. A test
 * installs a modem type, adds and shows a page, publishes modem data and ticks the page, which
 * then copies the data into its controls and charts. Results are read from control texts and
 * states, from the charts' series, and from pictures of the sheet. The order matters: published
 * data reaches a page that is already showing at its next tick, and the state of some buttons
 * follows one tick later still.
 */
#include <gtest/gtest.h>

#include "platform/core/registry_api.h"
#include "platform/user/find_window.h"
#include "platform/user/robot.h"
#include "platform/win32/system.h"
#include "tests/utility/ui/page_test.h"
#include "utility/ui/pp_monitor.h"
#include "utility/ui/pp_monitor2.h"

namespace velarion::testing {
namespace {

using utility::FormatPcRate;

// A sheet whose lock command runs the test's answer, as the application's sheet would lock
// or unlock the modem.
class LockingSheet : public CPropertySheet {
 public:
  LockingSheet() : CPropertySheet("Tarvex Velarion ADSL Utility") {}
  std::function<void()> onLock;
  int locks = 0;

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override {
    if (LOWORD(wparam) == ID_LOCK_MODEM) {
      ++locks;
      if (onLock) onLock();
      // The command ends here and does not reach the base class. Other commands take the normal
      // way below.
      return TRUE;
    }
    return CPropertySheet::OnCommand(wparam, lparam);
  }
};

class MonitorPageTest : public PageTest {
 protected:
  // The tip's text with the mouse over a bin of the chart; empty when no tip shows.
  static std::string TipAt(Graph& chart, int bin) {
    // One pixel past the bin's left edge is still inside the bin at two pixels a bin: bin 200
    // gives x = 401, and the bin covers 400 and 401. The point is then turned into screen
    // coordinates, which MoveMouse works in.
    POINT at{bin * chart.PixelsPerBin() + 1, 5};
    ::ClientToScreen(chart.m_hWnd, &at);
    ui::MoveMouse(at);
    // The tip changes its text while the mouse message is handled, so the queue has to be emptied
    // before the text is read.
    ui::PumpMessages();
    HWND tip = chart.ToolTip().GetSafeHwnd();
    if (!IsWindowVisible(tip)) return "";
    char text[100] = {};
    GetWindowText(tip, text, sizeof text);
    return text;
  }
  // Makes the sheet a LockingSheet for the whole fixture, which is what makes the static_cast in
  // sheet() valid.
  std::unique_ptr<CPropertySheet> MakeSheet() override { return std::make_unique<LockingSheet>(); }
  LockingSheet& sheet() { return static_cast<LockingSheet&>(*sheet_); }
};

// The top is the larger of the two rates rounded up to a full hundred, as in 1024 to 1100 and 1499
// to 1500; with both rates 0 it is 8000. The grid step grows with the top: 100 at 1100, 250 from
// 1500 to 2500, 500 from 3000 to 5800 and 1000 at 6000.
TEST_F(MonitorPageTest, ChartScaleFollowsTheLargerLineRate) {
  Install();
  auto& page = Add<CPpMonitor>();
  Show(page);
  struct Case {
    int down, up, top, grid;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, 8000, 1000, "8,000"},    {1024, 256, 1100, 100, "1,100"}, {2500, 0, 2500, 250, "2,500"},
      {5800, 0, 5800, 500, "5,800"},  {6000, 0, 6000, 1000, "6,000"},  {256, 1024, 1100, 100, "1,100"},
      // Only the upstream rate changes: the scale follows it.
      {256, 2000, 2000, 250, "2,000"}, {1499, 0, 1500, 250, "1,500"},  {2999, 0, 3000, 500, "3,000"},
  };
  for (const Case& c : cases) {
    // The cases share one page, so they also check that the scale comes down again, for example
    // from 8000 to 1100 between the first two.
    Publish([&](ModemData::Data& data) {
      data.downstreamRate = c.down;
      data.upstreamRate = c.up;
    });
    Tick(page);
    SCOPED_TRACE(std::to_string(c.down) + " down, " + std::to_string(c.up) + " up");
    EXPECT_EQ(page.GraphMaximum(), c.top);
    EXPECT_EQ(page.GraphGridStep(), c.grid);
    EXPECT_EQ(Text(page, 1076), c.label);
  }
}

// The formatter needs no page or sheet, but it does take its separators from the machine's locale,
// so a machine has to be set up.
class PcRateFormat : public MachineTest {};

// The edge is just below 1000. 99.97 is rounded to three digits and becomes 100, but 999.7 gives
// 999 and not 1,000. From 1000 on the fraction is cut off, so 1234.7 shows as 1,234.
TEST_F(PcRateFormat, ThreeSignificantDigitsBelowAThousandThenTheGroupedIntegerPart) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},         {0.5, "0.5"},     {12.34, "12.3"},  {99.97, "100"},      {999.4, "999"},
      {999.7, "999"},   {1000, "1,000"},  {1234.7, "1,234"}, {123456.9, "123,456"},
  };
  for (const auto& [rate, shown] : cases) EXPECT_EQ(FormatPcRate(rate), shown) << rate;
}

TEST_F(MonitorPageTest, ValuesAreCopiedFormattedAndTheChartScrollsInItsColours) {
  Install();
  auto& page = Add<CPpMonitor>();
  Show(page);
  Publish([](ModemData::Data& data) {
    data.state = LinkConnected;
    data.stateText = "Connected";
    data.downstreamRate = 1024;
    data.upstreamRate = 256;
    // The rates exist twice: the Kbps fields feed the text controls, and the bit/s fields below
    // feed the chart. Their values differ here, so a mix-up would show.
    data.pcReceiveRateKbps = 1234.7;
    data.pcTransmitRateKbps = 0.5;
    data.pcReceiveRate = 700999;
    data.pcTransmitRate = 300999;
    data.receivedCount = 1234567;
    data.sentCount = 999;
    data.previousFailureText = "Line dropped";
  });
  // A tick appends one value to each series. Sixty of them give the chart enough coloured area for
  // the pixel counts below.
  for (int i = 0; i < 60; ++i) Tick(page);
  EXPECT_EQ(Text(page, 1005), "Connected");
  EXPECT_EQ(Text(page, 1014), "1,234");
  EXPECT_EQ(Text(page, 1015), "0.5");
  EXPECT_EQ(Text(page, 1021), "1,234,567");
  EXPECT_EQ(Text(page, 1022), "999");
  EXPECT_EQ(Text(page, 1009), "1,024");
  EXPECT_EQ(Text(page, 1011), "256");
  EXPECT_EQ(Text(page, 1039), "Line dropped");
  // Each tick appends bit/s divided by 1000, whole numbers.
  EXPECT_EQ(page.Chart().Series()[0].values.back(), 700);
  EXPECT_EQ(page.Chart().Series()[1].values.back(), 300);

  auto picture = Picture("page_monitor_usb");
  ASSERT_TRUE(picture);
  RECT chart = ClientInPicture(page, 1007);
  EXPECT_GT(CountColour(*picture, chart, RGB(255, 128, 128)), 100);
  EXPECT_GT(CountColour(*picture, chart, RGB(128, 128, 255)), 100);

  // Nothing new is published after the locale changes. One tick is enough to turn 1,234 into
  // 1.234, so the texts are formatted again from the current separators.
  win32::LocaleSettings dotted;
  dotted.thousand = ".";
  dotted.decimal = ",";
  win32::SetMachineLocale(dotted);
  Tick(page);
  EXPECT_EQ(Text(page, 1014), "1.234");
  EXPECT_EQ(Text(page, 1021), "1.234.567");
}

class Windows95MonitorTest : public MonitorPageTest {
 protected:
  // Takes the base fixture's options and changes nothing but the system version, which has to be
  // known before the machine is set up.
  core::MachineOptions Options() override {
    core::MachineOptions options = MonitorPageTest::Options();
    options.os = core::OsVersion::Win95;
    return options;
  }
};

TEST_F(Windows95MonitorTest, PcCountersAreDisabledAndTheChartTakesTheButtonFace) {
  Install();
  auto& page = Add<CPpMonitor>();
  Show(page);
  // These controls are greyed out on Windows 95, while the connection state in 1005 keeps working.
  for (int id : {1083, 1014, 1015, 1084, 1021, 1022, 1076, 1082}) EXPECT_FALSE(Enabled(page, id)) << id;
  EXPECT_TRUE(Enabled(page, 1005));
  auto picture = Picture("page_monitor_win95");
  ASSERT_TRUE(picture);
  RECT chart = ClientInPicture(page, 1007);
  // A pixel just inside the chart's corner shows the background, here the button face grey.
  EXPECT_EQ(picture->GetPixel(chart.left + 3, chart.top + 3), RGB(192, 192, 192));
}

TEST_F(MonitorPageTest, ResetIsUsableWhenTheLineCanBeRetrained) {
  Install();
  auto& page = Add<CPpMonitor>();
  Show(page);
  const std::pair<LinkState, bool> cases[] = {{LinkNoModem, false},   {LinkDisconnected, true}, {LinkDisconnectedOther, true},
                                              {LinkTraining, false}, {LinkConnected, true},    {LinkTesting, false}};
  for (const auto& [state, usable] : cases) {
    // A structured binding cannot be captured by name in C++17, so its value is copied into a
    // capture of its own.
    Publish([state = state](ModemData::Data& data) { data.state = state; });
    Tick(page);
    EXPECT_EQ(Enabled(page, 1030), usable) << state;
  }
  // The loop ends in LinkTesting, where the button is disabled, so this click must not reach the
  // modem. The same click after LinkConnected retrains it exactly once.
  Click(page, 1030);
  EXPECT_EQ(modem().retrains.load(), 0);
  Publish([](ModemData::Data& data) { data.state = LinkConnected; });
  Tick(page);
  Click(page, 1030);
  EXPECT_EQ(modem().retrains.load(), 1);
}

TEST_F(MonitorPageTest, LockAndPasswordBelongToTheEthernetModem) {
  for (ModemType type : {ModemTypeUSB, ModemTypeNone}) {
    Install(type);
    auto& page = Add<CPpMonitor>();
    Show(page);
    // Connected is the state in which an Ethernet modem's lock is usable, so if the controls are
    // hidden here it is because of the modem type.
    Publish([](ModemData::Data& data) { data.state = LinkConnected; });
    Tick(page);
    EXPECT_FALSE(Visible(page, 1050)) << type;
    EXPECT_FALSE(Visible(page, 1004)) << type;
    EXPECT_FALSE(Visible(page, 1085)) << type;
    // The next round installs another modem type and needs a new sheet and page.
    CloseSheet();
  }
}

TEST_F(MonitorPageTest, EthernetLockWorksWhileConnectedAndAFailedUnlockStaysPressed) {
  Install(ModemTypeEthernet);
  auto& page = Add<CPpMonitor>();
  Show(page);
  // While disconnected, the lock is shown but greyed out; the password button does not depend on
  // the connection.
  Publish([](ModemData::Data& data) { data.state = LinkDisconnected; });
  Tick(page);
  EXPECT_TRUE(Visible(page, 1050));
  EXPECT_FALSE(Enabled(page, 1050));
  EXPECT_TRUE(Visible(page, 1004));
  EXPECT_TRUE(Enabled(page, 1004));

  Publish([](ModemData::Data& data) { data.state = LinkConnected; });
  Tick(page);
  EXPECT_TRUE(Enabled(page, 1050));
  // The answer publishes the new lock state while the click is being handled, as a successful lock
  // would. The page still learns of it through its ticks.
  sheet().onLock = [this] { Publish([](ModemData::Data& data) { data.locked = true; }); };
  Click(page, 1050);
  // The buttons are updated before the values are copied: Password follows a tick later.
  Tick(page);
  Tick(page);
  EXPECT_EQ(sheet().locks, 1);
  EXPECT_EQ(::SendMessage(Item(page, 1050), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(Visible(page, 1085));
  EXPECT_FALSE(Enabled(page, 1004));
  auto picture = Picture("page_monitor_eth_locked");
  ASSERT_TRUE(picture);

  // The unlock is refused (a wrong password): the box the click cleared is pressed again.
  sheet().onLock = nullptr;
  // There is no tick between this click and the checks: the page has to put the pressed state back
  // while it handles the click, since the published data still says locked.
  Click(page, 1050);
  EXPECT_EQ(sheet().locks, 2);
  EXPECT_EQ(::SendMessage(Item(page, 1050), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(Visible(page, 1085));

  sheet().onLock = [this] { Publish([](ModemData::Data& data) { data.locked = false; }); };
  Click(page, 1050);
  Tick(page);
  Tick(page);
  EXPECT_EQ(::SendMessage(Item(page, 1050), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(Visible(page, 1085));
  EXPECT_TRUE(Enabled(page, 1004));
}

TEST_F(MonitorPageTest, PasswordButtonOpensTheUtilitysPasswordDialogOverTheSheet) {
  namespace robot = ui::robot;
  constexpr const char* kKey = "Software\\Tarvex\\Velarion ADSL Utility";
  // The installation makes the utility's key.
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  RegCloseKey(key);
  Install(ModemTypeEthernet);
  auto& page = Add<CPpMonitor>();
  Show(page);
  Publish([](ModemData::Data& data) { data.state = LinkConnected; });
  Tick(page);
  ASSERT_TRUE(Enabled(page, 1004));

  HWND owner = nullptr;
  // Starts as true, and owner as null, so that the checks fail if the dialog is not found and the
  // callback returns early.
  bool sheet_enabled = true;
  // The dialog is modal, so the click that opens it does not return until the dialog is closed.
  // Whatever happens inside must be scheduled beforehand: the first step looks at the owner and
  // presses 1003, and the second, 50 ms later, fills in both fields and confirms.
  robot::After(50, [&] {
    HWND dialog = FindWindow(nullptr, "Password");
    if (dialog == nullptr) return;
    owner = GetWindow(dialog, GW_OWNER);
    sheet_enabled = IsWindowEnabled(sheet_->m_hWnd) != FALSE;
    robot::Click(dialog, 1003);
  });
  robot::After(100, [] {
    HWND dialog = FindWindow(nullptr, "Password");
    if (dialog == nullptr) return;
    SetDlgItemText(dialog, 1000, "abcd");
    SetDlgItemText(dialog, 1001, "abcd");
    robot::Click(dialog, IDOK);
  });
  EXPECT_TRUE(robot::Click(sheet_->m_hWnd, 1004));
  robot::Settle();
  EXPECT_EQ(owner, sheet_->m_hWnd);
  EXPECT_FALSE(sheet_enabled) << "the dialog is modal over the sheet";
  // With the dialog gone, the click has returned through the normal OK path and the registry can
  // be read.
  EXPECT_EQ(FindWindow(nullptr, "Password"), nullptr);

  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  char stored[64] = {};
  DWORD size = sizeof stored;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueEx(key, "Password", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The registry holds a text of 32 characters, not the four characters that were typed.
  EXPECT_STREQ(stored, "E2FC714C4727EE9395F324CD2E7F331F");
}

TEST_F(MonitorPageTest, BinChartsDrawEachBinAtTwicePixelsInTheirColours) {
  Install();
  auto& monitor = Add<CPpMonitor2>();
  auto& power = Add<CPpPower2>();
  // Published before either page is shown. No tick follows, so the pages have to load the data
  // when they appear.
  Publish([](ModemData::Data& data) {
    data.bins.assign(256, 0);
    data.bins[100] = 15;
    data.binSnr.assign(256, 0);
    data.binSnr[40] = 50;
    data.binGain.assign(256, 0);
    data.binGain[200] = 5;
    data.lineQualityText = "Good";
    data.cellsReceived = 123456;
    data.snrMargin = 12;
  });
  Show(monitor);
  EXPECT_EQ(Text(monitor, 1020), "123,456");
  EXPECT_EQ(Text(monitor, 1027), "Good");
  EXPECT_EQ(Text(monitor, 1025), "12");
  EXPECT_EQ(monitor.Chart().ClientWidth(), 512);
  EXPECT_EQ(monitor.Chart().Series()[0].values.size(), 256u);
  EXPECT_EQ(monitor.Chart().Series()[0].values[100], 15);
  auto picture = Picture("page_monitor_plus");
  ASSERT_TRUE(picture);
  RECT chart = ClientInPicture(monitor, 1011);
  POINT origin{chart.left, chart.top};
  int height = chart.bottom - chart.top;
  // Bin 100 covers x = 200 and 201. The neighbours at 198 and 202 belong to bins 99 and 101, which
  // hold 0. Three rows above the bottom is low enough to hit the bar.
  EXPECT_EQ(picture->GetPixel(origin.x + 200, origin.y + height - 3), RGB(240, 96, 0));
  EXPECT_EQ(picture->GetPixel(origin.x + 201, origin.y + height - 3), RGB(240, 96, 0));
  EXPECT_NE(picture->GetPixel(origin.x + 198, origin.y + height - 3), RGB(240, 96, 0));
  EXPECT_NE(picture->GetPixel(origin.x + 202, origin.y + height - 3), RGB(240, 96, 0));

  Show(power);
  auto drawn = Picture("page_power_plus");
  ASSERT_TRUE(drawn);
  RECT snr = InPicture(power, 1049);
  RECT gain = InPicture(power, 1050);
  EXPECT_GT(CountColour(*drawn, snr, RGB(128, 128, 255)), 10);
  EXPECT_GT(CountColour(*drawn, gain, RGB(96, 208, 16)), 0);
  // The gain is kept in tenths, so 5 reads 0.5; the signal-to-noise value 50 is shown as it is.
  EXPECT_EQ(power.GainChart().GetToolTipText(200), "0.5");
  EXPECT_EQ(power.SnrChart().GetToolTipText(40), "50");

  // The gain chart's tip follows the mouse and reads the gain in dB.
  EXPECT_EQ(TipAt(power.GainChart(), 200), "0.5");
  HWND tip = power.GainChart().ToolTip().GetSafeHwnd();
  EXPECT_TRUE(ui::SaveWindowPng(tip, std::filesystem::path(VELARION_ARTIFACT_DIR) / "page_power_plus_gain_tip.png"));
  // The tip is drawn: its text in the info text colour on the info colour, inside its frame.
  auto tip_picture = ui::RenderWindow(tip);
  ASSERT_TRUE(tip_picture);
  // Two pixels are left out on each side so that the frame is not counted.
  RECT inside{2, 2, tip_picture->width() - 2, tip_picture->height() - 2};
  EXPECT_GT(CountColour(*tip_picture, inside, GetSysColor(COLOR_INFOBK)), 0);
  EXPECT_GT(CountInk(*tip_picture, inside, GetSysColor(COLOR_INFOTEXT), GetSysColor(COLOR_INFOBK)), 5);
}

// Removing a page takes its window away and adding it again makes a new one, while the chart
// object lives on. The tool must be registered once per window: a chart that added it twice would
// count 2 after the first round.
TEST_F(MonitorPageTest, AdvancedPagesAddedAgainLeaveOneToolPerChart) {
  Install();
  auto& main = Add<CPpMonitor>();
  auto& monitor = Add<CPpMonitor2>();
  auto& power = Add<CPpPower2>();
  Show(main);
  for (int round = 0; round < 3; ++round) {
    Show(monitor);
    Show(power);
    Publish([round](ModemData::Data& data) {
      data.bins.assign(256, 0);
      data.bins[round] = 3;
    });
    Tick(monitor);
    EXPECT_EQ(monitor.Chart().Series()[0].values[round], 3);
    EXPECT_EQ(monitor.Chart().ToolTip().ToolCount(), 1);
    EXPECT_EQ(power.SnrChart().ToolTip().ToolCount(), 1);
    EXPECT_EQ(power.GainChart().ToolTip().ToolCount(), 1);
    // The main page is shown first, so that neither of the removed pages is the active one.
    Show(main);
    sheet_->RemovePage(&power);
    sheet_->RemovePage(&monitor);
    // Without a window the chart keeps what it showed.
    Publish([](ModemData::Data& data) { data.bins.assign(256, 9); });
    // The published bins hold 9 everywhere, yet bin 200 keeps its 0, because a chart without a
    // window ignores the reload. Its tool is gone together with the window.
    utility::ReloadBinChart(monitor.Chart(), modem().Published().bins);
    EXPECT_EQ(monitor.Chart().Series()[0].values[200], 0);
    EXPECT_EQ(monitor.Chart().ToolTip().ToolCount(), 0);
    // Added in the original order, monitor before power, so that each round starts from the same
    // sheet.
    sheet_->AddPage(&monitor);
    sheet_->AddPage(&power);
  }
  Show(monitor);
  Publish([](ModemData::Data& data) {
    data.bins.assign(256, 0);
    data.bins[5] = 7;
  });
  Tick(monitor);
  // After three rounds of removal the tip still has to answer the mouse, and with the new values.
  EXPECT_EQ(TipAt(monitor.Chart(), 5), "7");
  EXPECT_EQ(TipAt(monitor.Chart(), 6), "0");
}

}  // namespace
}  // namespace velarion::testing
