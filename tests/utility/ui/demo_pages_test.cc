#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "tests/utility/ui/page_test.h"
#include "utility/ui/pp_config.h"
#include "utility/ui/pp_monitor.h"
#include "utility/ui/pp_monitor2.h"
#include "utility/ui/pp_test.h"
#include "utility/ui/pp_test2.h"

namespace velarion::testing {
namespace {

std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Every page over the demo modems, run as the utility runs them: the model's scan installs the
// demo, Poll publishes each second and the pages get the tick. The demo draws from the C run
// time's unseeded generator, so a run and its pictures replay.
class DemoPagesTest : public PageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void Run(int seconds) {
    for (int second = 0; second < seconds; ++second) {
      // The PC's adapter moves 640 kbit/s in and 96 kbit/s out.
      network().AdvanceCounters(kEthernet, 80000, 12000, 60, 40);
      Sleep(1000);
      // As the sheet's loop does: what came meanwhile is handled before the tick.
      ui::PumpMessages();
      ModemData::Instance()->Poll();
      for (CPropertyPage* page : shown_)
        if (page->m_hWnd != nullptr) Tick(*page);
    }
  }
  template <class Page>
  Page& AddShown() {
    Page& page = Add<Page>();
    shown_.push_back(&page);
    return page;
  }
  std::string Name(const char* page) { return std::string("demo_") + GetParam() + "_" + page; }
  std::vector<CPropertyPage*> shown_;
};

TEST_P(DemoPagesTest, EveryPageShowsThePublishedRecord) {
  bool ethernet = std::string(GetParam()) == "eth";
  ScriptPc(true, true);
  demo().demoFlag = true;
  demo().demoType = GetParam();
  ModemScanStartup();
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  ASSERT_EQ(modem->type, ethernet ? ModemTypeEthernet : ModemTypeUSB);
  modem->EnableBins(true);

  auto& monitor = AddShown<CPpMonitor>();
  auto& test = AddShown<CPpTest>();
  auto& versions = AddShown<CPpVersions>();
  auto& monitor2 = AddShown<CPpMonitor2>();
  auto& power = AddShown<CPpPower2>();
  auto& test2 = AddShown<CPpTest2>();
  auto& config = AddShown<CPpConfig>();
  Show(monitor);
  // Long enough to train and to scan every bin once (half a second a bin).
  Run(200);
  const ModemData::Data& data = modem->Published();
  // The demo changes its state at random; the checks want a connected record.
  for (int second = 0; second < 300 && data.state != LinkConnected; ++second) Run(1);
  ASSERT_EQ(data.state, LinkConnected) << data.stateText;
  auto any = [](const std::vector<int32_t>& values) {
    for (int32_t value : values)
      if (value > 0) return true;
    return false;
  };

  EXPECT_EQ(Text(monitor, 1005), data.stateText);
  EXPECT_EQ(Text(monitor, 1009), Grouped(data.downstreamRate));
  EXPECT_EQ(Text(monitor, 1011), Grouped(data.upstreamRate));
  EXPECT_EQ(Text(monitor, 1021), Grouped(data.receivedCount));
  auto picture = Picture(Name("monitor"));
  ASSERT_TRUE(picture);
  RECT chart = ClientInPicture(monitor, 1007);
  std::vector<int32_t> received(monitor.Chart().Series()[0].values.begin(), monitor.Chart().Series()[0].values.end());
  EXPECT_TRUE(any(received));
  EXPECT_GT(CountColour(*picture, chart, RGB(255, 128, 128)), 100);
  EXPECT_GT(CountColour(*picture, chart, RGB(128, 128, 255)), 10);

  Show(versions);
  EXPECT_EQ(Text(versions, 1029), data.productName);
  EXPECT_EQ(Text(versions, 1030), data.model);
  EXPECT_EQ(Text(versions, 1031), data.serialNumber);
  EXPECT_EQ(Text(versions, 1039), data.macAddress);
  EXPECT_EQ(Text(versions, 1034), ethernet ? data.codeVersion : data.driverVersion);
  Picture(Name("configuration"));

  Show(monitor2);
  Run(1);
  EXPECT_EQ(Text(monitor2, 1020), Grouped(data.cellsReceived));
  EXPECT_EQ(Text(monitor2, 1027), data.lineQualityText);
  EXPECT_EQ(Text(monitor2, 1025), std::to_string(data.snrMargin));
  picture = Picture(Name("monitor_plus"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(CountColour(*picture, ClientInPicture(monitor2, 1011), RGB(240, 96, 0)) > 0, any(data.bins));

  Show(power);
  Run(1);
  picture = Picture(Name("power_plus"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(CountColour(*picture, ClientInPicture(power, 1049), RGB(128, 128, 255)) > 0, any(data.binSnr));
  EXPECT_EQ(CountColour(*picture, ClientInPicture(power, 1050), RGB(96, 208, 16)) > 0, any(data.binGain));

  Show(config);
  Run(1);
  EXPECT_EQ(Text(config, 1038), data.coVendorId);
  EXPECT_EQ(Text(config, 1040), data.trellisText);
  Picture(Name("configuration_plus"));

  Show(test2);
  Picture(Name("test_plus"));
  EXPECT_EQ(Visible(test2, 1005), !ethernet);

  // The demo's device tests pass two times in three: Test is pressed until each outcome has
  // shown once.
  Show(test);
  bool passed = false;
  bool failed = false;
  for (int press = 0; press < 30 && !(passed && failed); ++press) {
    Click(test, 1053);
    if (test.Picture() == 152u) {
      EXPECT_EQ(Text(test, 1055), "Pass");
      EXPECT_EQ(Text(test, 1057), "Pass");
      EXPECT_EQ(Text(test, 1043), "Pass");
      EXPECT_EQ(Text(test, 1060), "");
      if (!passed) Picture(Name("test_passed"));
      passed = true;
    } else {
      EXPECT_TRUE(test.Picture() == 149u || test.Picture() == 150u) << test.Picture();
      EXPECT_NE(Text(test, 1060), "");
      if (!failed) Picture(Name("test_failed"));
      failed = true;
    }
  }
  EXPECT_TRUE(passed);
  EXPECT_TRUE(failed);
  ModemScanShutdown();
}

// The window never waits for the model while the demo's line drops and comes back: input
// posted at random moments of a long run is taken by the user-interface thread within 100 ms,
// however the tick (Poll and the pages' refresh) stands with the workers at that moment. The
// tick once read the modem's identity itself at each reconnect, 3.3 s in which no input was
// taken. The longest wait is printed for the notes.
TEST_P(DemoPagesTest, TheWindowTakesInputWithin100MsWhileTheLineReconnects) {
  ScriptPc(true, true);
  demo().demoFlag = true;
  demo().demoType = GetParam();
  ModemScanStartup();
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  modem->EnableBins(true);
  auto& monitor = AddShown<CPpMonitor>();
  AddShown<CPpMonitor2>();
  Show(monitor);

  struct Poster {
    DWORD thread = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
  } poster;
  poster.thread = GetCurrentThreadId();
  // Input at uneven moments, so that it meets every phase of the ticks and the workers' steps.
  WorkerThread input(
      [](LPVOID parameter) -> DWORD {
        auto* poster = static_cast<Poster*>(parameter);
        for (int i = 0; !poster->stop.load(); ++i) {
          Sleep(static_cast<DWORD>(137 + (i * 211) % 503));
          PostThreadMessage(poster->thread, WM_USER, GetTickCount(), 0);
          ++poster->posted;
        }
        return 0;
      },
      &poster);

  DWORD longest = 0;
  int taken = 0, reconnects = 0;
  LinkState previous = modem->Published().state;
  const DWORD end = GetTickCount() + 600000;
  DWORD next_tick = GetTickCount() + 1000;
  while (GetTickCount() < end) {
    // As the sheet's loop: messages as they come, the tick once a second.
    DWORD now = GetTickCount();
    if (now < next_tick) MsgWaitForMultipleObjects(0, nullptr, FALSE, next_tick - now, QS_ALLINPUT);
    MSG message{};
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_USER) {
        longest = std::max<DWORD>(longest, GetTickCount() - static_cast<DWORD>(message.wParam));
        ++taken;
      } else {
        DispatchMessage(&message);
      }
    }
    if (GetTickCount() < next_tick) continue;
    next_tick += 1000;
    modem->Poll();
    for (CPropertyPage* page : shown_)
      if (page->m_hWnd != nullptr) Tick(*page);
    LinkState state = modem->Published().state;
    if (state == LinkConnected && previous != LinkConnected) ++reconnects;
    previous = state;
  }
  poster.stop = true;
  WaitForSingleObject(input.Handle(), INFINITE);
  std::printf("demo %s: the longest wait for input over %d inputs and %d connects: %u ms\n", GetParam(), taken,
              reconnects, static_cast<unsigned>(longest));
  EXPECT_GE(reconnects, 3) << "the run wants the line to come back a few times";
  EXPECT_GT(taken, 1000);
  EXPECT_LE(longest, 100u);
  ModemScanShutdown();
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoPagesTest, ::testing::Values("usb", "eth"));

}  // namespace
}  // namespace velarion::testing
