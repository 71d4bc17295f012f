// The main sheet over the real modem objects and the simulated modems, in virtual time: what
// the pages show comes from the simulator through the model's workers and the published
// record, and what the user does on a page reaches the simulator.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/gdi/surface.h"
#include "platform/resources/resources.h"
#include "platform/user/icon_resource.h"
#include "platform/user/robot.h"
#include "platform/user/tray.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"
#include "tests/utility/core/brg_fixture.h"
#include "tests/utility/core/scripted_modem.h"
#include "tests/utility/ui/sheet_program.h"
#include "utility/core/modem_factory.h"
#include "utility/ui/resources/utility_resources.h"
#include "utility/ui/the_app.h"
#include "utility/ui/the_sheet.h"

namespace velarion::testing {
namespace {

namespace robot = velarion::ui::robot;
using EthModem = sim::ethmodem::EthModem;

class EthernetEndToEndTest : public BrgTest {
 protected:
  void SetUp() override {
    BrgTest::SetUp();
    net::InterfaceRecord record;
    record.index = 2;
    record.type = 6;
    record.description = "adapter 2";
    record.physical_address.assign(kHostMac, kHostMac + 6);
    network().AddInterface(record);
    network().AddAddress({kPcAddress, 0xFFFFFF00, 2});
    program_ = std::make_unique<SheetProgram>();
    CvlBRGClearState();
    SetModemProbes(RealModemProbes());
  }
  void TearDown() override {
    program_.reset();
    BrgTest::TearDown();
  }

  // The set-lock requests the simulated modem got, by their action (0 lock, 1 unlock).
  std::vector<int> LockRequests() {
    std::vector<int> actions;
    for (const auto& request : modem_->Requests()) {
      if (request.opcode == kBrgOpLock) actions.push_back(request.sub_code);
    }
    return actions;
  }

  std::unique_ptr<SheetProgram> program_;
};

// The Monitor page's Lock locks the modem itself: the modem answers locked from then on, and
// the page, its padlock and the tray show it; Lock again unlocks it (no password is set).
TEST_F(EthernetEndToEndTest, MonitorLockLocksTheModemAndShowsItLocked) {
  ASSERT_TRUE(ModemData::Rescan());
  ASSERT_EQ(ModemData::Instance()->type, ModemTypeEthernet);
  CTheSheet sheet(57344);
  std::string state;
  bool lock_usable = false;
  int pressed_after_lock = -1;
  bool padlock_after_lock = false;
  bool tray_locked = false;
  bool model_locked = false;
  int pressed_after_unlock = -1;
  bool model_locked_after_unlock = true;
  // The modem's first answers can come after the sheet's first ticks: the user opens the sheet
  // once the tray shows it connected.
  std::function<void(int)> when_connected = [&](int seconds) {
    if (ModemData::Instance()->Published().state != LinkConnected && seconds < 30) {
      robot::After(1000, [&, seconds] { when_connected(seconds + 1); });
      return;
    }
    ::SendMessage(sheet.m_hWnd, WM_COMMAND, ID_OPEN, 0);
    HWND monitor = sheet.m_ppMonitor.m_hWnd;
    state = robot::Text(monitor, 1005);
    lock_usable = robot::IsShown(monitor, 1050) && robot::IsEnabled(monitor, 1050);
    robot::Click(monitor, 1050);
    // The next status read and tick show what the modem now says.
    robot::After(2500, [&, monitor] {
      model_locked = ModemData::Instance()->Published().locked;
      pressed_after_lock = robot::CheckState(monitor, 1050);
      padlock_after_lock = robot::IsShown(monitor, 1085);
      auto icons = ui::TrayIcons();
      tray_locked = !icons.empty() && ui::IconResourceId(icons[0].icon) == 135;
      robot::Click(monitor, 1050);
      robot::After(2500, [&, monitor] {
        model_locked_after_unlock = ModemData::Instance()->Published().locked;
        pressed_after_unlock = robot::CheckState(monitor, 1050);
        ::SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
      });
    });
  };
  robot::After(1000, [&] { when_connected(1); });
  EXPECT_EQ(sheet.DoModal(), 1);
  // As the program stops: the model's workers end before anything goes.
  ModemData::Instance()->Shutdown();
  EXPECT_EQ(state, "Connected");
  EXPECT_TRUE(lock_usable);
  EXPECT_EQ(LockRequests(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(model_locked);
  EXPECT_EQ(pressed_after_lock, BST_CHECKED);
  EXPECT_TRUE(padlock_after_lock);
  EXPECT_TRUE(tray_locked);
  EXPECT_FALSE(model_locked_after_unlock);
  EXPECT_EQ(pressed_after_unlock, BST_UNCHECKED);
}

// The Configuration page over the Ethernet modem in Spanish: the trellis text comes from the
// string table ("Activado" or "Desactivado"), as over the USB and the demo modems, not the
// English "On" or "Off", and the sheet's picture shows it drawn in its field. The picture stays
// in the test's build folder (eth_modem_configuration_spanish.png) for a person to look at.
TEST_F(EthernetEndToEndTest, TheConfigurationPageShowsTheTrellisInTheUsersLanguage) {
  resources::SetUiLanguage(0x0C0A);
  struct English {
    ~English() { resources::SetUiLanguage(resources::kEnglish); }
  } back_to_english;
  ASSERT_TRUE(ModemData::Rescan());
  ASSERT_EQ(ModemData::Instance()->type, ModemTypeEthernet);
  const std::filesystem::path file =
      std::filesystem::path(VELARION_ARTIFACT_DIR) / "eth_modem_configuration_spanish.png";
  CTheSheet sheet(57344);
  std::string published;
  std::string shown;
  bool pictured = false;
  RECT field{};
  // The trellis is read at the end of the workers' training steps.
  std::function<void(int)> when_trained = [&](int seconds) {
    if (ModemData::Instance()->Published().trellisText.empty() && seconds < 60) {
      robot::After(1000, [&, seconds] { when_trained(seconds + 1); });
      return;
    }
    published = ModemData::Instance()->Published().trellisText;
    ::SendMessage(sheet.m_hWnd, WM_COMMAND, ID_OPEN, 0);
    // The Configuration page is among the advanced ones.
    sheet.ToggleAdvancedPages();
    sheet.SetActivePage(&sheet.m_ppConfig);
    // After the page's next tick, which sets its read-only texts again.
    robot::After(1500, [&] {
      HWND page = sheet.m_ppConfig.m_hWnd;
      shown = robot::Text(page, 1040);
      HWND item = ::GetDlgItem(page, 1040);
      POINT origin{0, 0};
      ::ClientToScreen(item, &origin);
      RECT whole{};
      ::GetWindowRect(sheet.m_hWnd, &whole);
      ::GetClientRect(item, &field);
      ::OffsetRect(&field, origin.x - whole.left, origin.y - whole.top);
      pictured = ui::SaveWindowPng(sheet.m_hWnd, file);
      ::SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
    });
  };
  robot::After(1000, [&] { when_trained(1); });
  EXPECT_EQ(sheet.DoModal(), 1);
  ModemData::Instance()->Shutdown();
  EXPECT_TRUE(published == "Activado" || published == "Desactivado") << published;
  EXPECT_EQ(shown, published);
  ASSERT_TRUE(pictured);
  // The field's text is drawn: its area of the picture holds the text's colour.
  std::shared_ptr<gdi::Surface> picture = gdi::Surface::ReadPng(file);
  ASSERT_TRUE(picture);
  int ink = 0;
  for (int y = field.top; y < field.bottom; ++y)
    for (int x = field.left; x < field.right; ++x)
      if (picture->GetPixel(x, y) == ::GetSysColor(COLOR_BTNTEXT)) ++ink;
  EXPECT_GT(ink, 0) << "the trellis field is blank in the picture";
}

}  // namespace
}  // namespace velarion::testing
