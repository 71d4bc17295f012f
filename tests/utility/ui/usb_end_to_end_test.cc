// The main sheet over the USB modem end to end, in virtual time: the model's real USB variant
// found through the control device of the real WAN driver, the simulated modem and its line,
// the far end behind it and the PC's scripted network. What the pages show comes from the
// simulators; what the user does on a page reaches the driver and the far end.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/net_modules.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/window_system.h"
#include "platform/win32/data_exchange.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"
#include "sim/pcnet/scripted_network.h"
#include "tests/utility/core/scripted_modem.h"
#include "tests/utility/ui/pc_network.h"
#include "tests/utility/ui/sheet_program.h"
#include "tests/utility/usb/usb_client_test.h"
#include "utility/core/modem_factory.h"
#include "utility/ui/resources/utility_resources.h"
#include "utility/ui/the_app.h"
#include "utility/ui/the_sheet.h"

namespace velarion::testing {
namespace {

namespace robot = velarion::ui::robot;

class UsbEndToEndTest : public UsbClientTest {
 protected:
  void SetUp() override {
    UsbClientTest::SetUp();
    // The PC's network, with a gateway and a DNS server that answer.
    network_ = std::make_shared<pcnet::ScriptedNetwork>(clock());
    net::AttachNetwork(machine(), network_);
    win32::ResetModules();
    net::InstallNetworkModules({});
    ScriptPcEthernet(*network_, true, true, true);
    program_ = std::make_unique<SheetProgram>();
    // The program's probes, the USB modem's alone: no Ethernet discovery on this machine.
    ModemProbes probes = RealModemProbes();
    probes.ethernetModemFound = nullptr;
    SetModemProbes(probes);
    // The driver leaves the standard to the CMV file, which the utility edits.
    SetDword("LineType", 10);
    WriteDriverFile("cmv.txt", "CW OPTN 4 0\r\n");
  }
  void TearDown() override {
    program_.reset();
    win32::ClearMessageBoxes();
    if (adapter() != nullptr) Unplug();
    win32::ResetModules();
    net::ResetSockets();
    net::DetachNetwork(machine());
    network_.reset();
    UsbClientTest::TearDown();
  }

  // The modem in showtime at 2048 kbit/s down and 512 up, found by the model's scan.
  void StartModem() {
    StartInShowtime();
    dsp().SetVariable("RATE", 0, 64 << 16 | 16);
    ASSERT_TRUE(ModemData::Rescan());
    ASSERT_EQ(ModemData::Instance()->type, ModemTypeUSB);
  }

  using Step = std::function<void(CTheSheet&)>;
  // Runs the sheet as the program does. Once the model has published the line connected and
  // its training values read (the user opens the sheet then), the sheet opens on Monitor and
  // the steps run one after another, a tick of the sheet before each, so that the pages show
  // the record and their buttons' states; the tray's Exit ends the sheet after the last.
  void RunSheet(const std::vector<Step>& steps) {
    CTheSheet sheet(57344);
    bool connected = false;
    std::function<void(std::size_t)> run = [&](std::size_t step) {
      if (step == steps.size()) {
        ::SendMessage(sheet.m_hWnd, WM_COMMAND, ID_EXIT, 0);
        return;
      }
      steps[step](sheet);
      robot::After(1100, [&, step] { run(step + 1); });
    };
    std::function<void(int)> when_connected = [&](int seconds) {
      const ModemData::Data& data = ModemData::Instance()->Published();
      bool trained = data.state == LinkConnected && data.downstreamRate != 0 &&
                     data.encapsulation != ModemData::EncapsulationUnknown && !data.trellisText.empty();
      if (!trained && seconds < 60) {
        robot::After(1000, [&, seconds] { when_connected(seconds + 1); });
        return;
      }
      connected = trained;
      ::SendMessage(sheet.m_hWnd, WM_COMMAND, ID_OPEN, 0);
      robot::After(1100, [&] { run(connected ? 0 : steps.size()); });
    };
    robot::After(1000, [&] { when_connected(1); });
    EXPECT_EQ(sheet.DoModal(), 1);
    // As the program stops: the model's workers end before anything goes.
    ModemData::Instance()->Shutdown();
    EXPECT_TRUE(connected) << "the model never published the line trained";
  }

  std::shared_ptr<pcnet::ScriptedNetwork> network_;
  std::unique_ptr<SheetProgram> program_;
};

// Monitor shows the rates the simulated line trained at; the Test page passes every step over
// the driver, the line and the PC's network; Test+'s F4 end-to-end loopback passes through the
// far end, and fails when the far end loses a cell.
TEST_F(UsbEndToEndTest, MonitorTestAndLoopbackOverTheDriverAndTheFarEnd) {
  StartModem();
  std::string state, down, up;
  std::string results[3];
  UINT picture = 0;
  std::string explanation = "<not run>";
  std::string sent[2], received[2], outcome[2];
  std::uint64_t answered[2] = {};
  RunSheet({[&](CTheSheet& sheet) {
    HWND monitor = sheet.m_ppMonitor.m_hWnd;
    state = robot::Text(monitor, 1005);
    down = robot::Text(monitor, 1009);
    up = robot::Text(monitor, 1011);

    sheet.SetActivePage(&sheet.m_ppTest);
    HWND test = sheet.m_ppTest.m_hWnd;
    robot::Click(test, 1053);
    int field = 0;
    for (int id : {1055, 1057, 1043}) results[field++] = robot::Text(test, id);
    picture = sheet.m_ppTest.Picture();
    explanation = robot::Text(test, 1060);

    sheet.ToggleAdvancedPages();
    sheet.SetActivePage(&sheet.m_ppTest2);
    HWND loopbacks = sheet.m_ppTest2.m_hWnd;
    SetDlgItemText(loopbacks, 1078, "5");
    for (int run = 0; run < 2; ++run) {
      // The second run: the far end loses one of the five cells on the line.
      if (run == 1) far_end().LoseLoopbacks(1);
      std::uint64_t before = far_end().oam_counters().loopbacks_answered;
      robot::Click(loopbacks, 1005);
      sent[run] = robot::Text(loopbacks, 1042);
      received[run] = robot::Text(loopbacks, 1044);
      outcome[run] = robot::Text(loopbacks, 1050);
      answered[run] = far_end().oam_counters().loopbacks_answered - before;
    }
  }});
  EXPECT_EQ(state, "Connected");
  EXPECT_EQ(down, "2,048");
  EXPECT_EQ(up, "512");
  for (const std::string& result : results) EXPECT_EQ(result, "Pass");
  EXPECT_EQ(picture, 152u);
  EXPECT_EQ(explanation, "");
  EXPECT_EQ(network_->EchoRequestsTo(kPcGateway).size(), 1u);
  EXPECT_EQ(network_->EchoRequestsTo(kPcDns).size(), 1u);

  EXPECT_EQ(sent[0], "5");
  EXPECT_EQ(received[0], "5");
  EXPECT_EQ(outcome[0], "Pass");
  EXPECT_EQ(answered[0], 5u) << "every cell went through the far end";
  EXPECT_EQ(outcome[1], "Fail");
  EXPECT_NE(received[1], sent[1]);
  EXPECT_EQ(received[1], std::to_string(answered[1])) << "what came back is what the far end answered";
  EXPECT_EQ(far_end().oam_counters().loopbacks_withheld, 1u);
  for (const auto& box : ui::ShownMessageBoxes()) ADD_FAILURE() << "message box: " << box.text;
}

// Apply on Configuration+ reaches the driver's key: the VPI and VCI typed there are what the
// WAN driver reads at its next start.
TEST_F(UsbEndToEndTest, ApplyWritesTheVpiAndVciIntoTheDriversKey) {
  StartModem();
  const std::string vpi_before = StoredText("Rfc2364Vpi");
  const std::string vci_before = StoredText("Rfc2364Vci");
  bool apply_usable = false;
  std::string standard, encapsulation;
  RunSheet({[&](CTheSheet& sheet) {
              sheet.ToggleAdvancedPages();
              sheet.SetActivePage(&sheet.m_ppConfig);
            },
            [&](CTheSheet& sheet) {
              HWND config = sheet.m_ppConfig.m_hWnd;
              standard = robot::Text(config, 1013);
              encapsulation = robot::Text(config, 1014);
              SetDlgItemText(config, 1006, "8");
              SetDlgItemText(config, 1007, "35");
              apply_usable = robot::IsShown(config, 1044) && robot::IsEnabled(config, 1044);
              robot::Click(config, 1044);
            }});
  EXPECT_NE(vpi_before, "8");
  EXPECT_NE(vci_before, "35");
  EXPECT_TRUE(apply_usable) << "standard '" << standard << "', encapsulation '" << encapsulation << "'";
  EXPECT_EQ(StoredText("Rfc2364Vpi"), "8");
  EXPECT_EQ(StoredText("Rfc2364Vci"), "35");
  for (const auto& box : ui::ShownMessageBoxes()) ADD_FAILURE() << "message box: " << box.text;
  EXPECT_EQ(ModemData::Instance()->Published().vpi, 8);
  EXPECT_EQ(ModemData::Instance()->Published().vci, 35);
}

}  // namespace
}  // namespace velarion::testing
