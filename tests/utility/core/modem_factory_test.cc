/*
 * Checks how the shared modem instance is chosen, made once and later replaced by the background
 * scan. Each test sets switches that the installed probes read, then asks for the instance or
 * starts the scan and looks at the exit code, the type and the counters. Asking for the instance
 * creates one if there is none, so tests drop it with SetInstance(nullptr) before the next case. A
 * scan replaces a null modem when a probe succeeds and ends at once when a demo or real modem is
 * already there.
 */
#include <atomic>

#include "tests/utility/core/modem_test.h"
#include "utility/core/modem_demo.h"
#include "utility/core/modem_null.h"

namespace velarion::testing {
namespace {

// Probes a test switches: a USB or an Ethernet modem appears when the test says so.
struct ScriptedProbes {
  // The switches and counters are atomic because the scan thread runs the probes while the test's
  // thread changes and reads them.
  std::atomic<bool> usb{false};
  std::atomic<bool> ethernet{false};
  std::atomic<int> usbProbes{0};
  std::atomic<int> ethernetProbes{0};
  std::atomic<int> clears{0};
  std::atomic<int> made{0};
  std::atomic<DWORD> makeDelay{0};

  // The callbacks hold a pointer to this object, so it has to outlive any scan or instance request
  // that may still call them.
  ModemProbes Install() {
    return {
        [this] {
          ++usbProbes;
          return usb.load();
        },
        [this] {
          ++ethernetProbes;
          return ethernet.load();
        },
        [this] { ++clears; },
        [this] { return Make(ModemTypeUSB); },
        [this] { return Make(ModemTypeEthernet); },
    };
  }

  std::shared_ptr<ModemData> Make(ModemType type) {
    // Counted before the delay, so a second call that overlaps the first is counted too.
    ++made;
    if (makeDelay > 0) Sleep(makeDelay);
    // A ScriptedModem is neither a demo nor a null modem, so a cast tells which path made the
    // instance.
    return std::make_shared<ScriptedModem>(type);
  }
};

class ModemFactoryTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    SetModemProbes(probes.Install());
  }

  // Waits on the machine clock until the scan thread has ended; its exit code.
  static DWORD ScanEnd() {
    while (ModemScanExitCode() == STILL_ACTIVE) Sleep(10);
    // The tests see two codes: 2 when the search is over because there is a modem, 1 when the
    // signal stopped it.
    return ModemScanExitCode();
  }

  ScriptedProbes probes;
};

TEST_F(ModemFactoryTest, DemoTypesChooseTheSimulatedModemsAndEndTheScanAtOnce) {
  struct Case {
    const char* type;
    bool demo;
    ModemType expected;
  } cases[] = {
      {"USB", true, ModemTypeUSB}, {"usb", true, ModemTypeUSB},   {"eth", true, ModemTypeEthernet},
      {"EtH", true, ModemTypeEthernet}, {"modem", false, ModemTypeNone},
  };
  // A USB modem could be found all along, so a demo type that ran the probes would show in the
  // counter and in the class of the modem.
  probes.usb = true;
  for (const Case& c : cases) {
    demo().demoFlag = true;
    demo().demoType = c.type;
    std::shared_ptr<ModemData> modem = ModemData::Instance();
    EXPECT_EQ(modem->type, c.expected) << c.type;
    EXPECT_EQ(dynamic_cast<ModemDataDemo*>(modem.get()) != nullptr, c.demo) << c.type;
    EXPECT_EQ(dynamic_cast<ModemDataNull*>(modem.get()) != nullptr, !c.demo) << c.type;
    EXPECT_EQ(ModemData::Instance(), modem) << "made once";
    EXPECT_EQ(probes.usbProbes, 0) << "a demo type probes nothing";
    if (c.demo) {
      DWORD start = GetTickCount();
      ModemScanStartup();
      EXPECT_EQ(ScanEnd(), 2u) << c.type;
      EXPECT_LE(GetTickCount() - start, 10u) << c.type;
      ModemScanShutdown();
    }
    // Drops the instance, since the next case's type is only read when a new one is made.
    ModemData::SetInstance(nullptr);
  }
  // An unknown type gives a null modem that the scan replaces like any other.
  ModemScanStartup();
  EXPECT_EQ(ScanEnd(), 2u);
  EXPECT_EQ(ModemData::Instance()->type, ModemTypeUSB);
  EXPECT_NE(dynamic_cast<ScriptedModem*>(ModemData::Instance().get()), nullptr);
}

TEST_F(ModemFactoryTest, TheFlagWithoutATypeRunsTheProbesInTheirOrder) {
  struct Case {
    bool usb;
    bool ethernet;
    ModemType expected;
    int ethernetProbes;
    int clears;
  } cases[] = {
      {true, true, ModemTypeUSB, 0, 0},
      {false, true, ModemTypeEthernet, 1, 1},
      {false, false, ModemTypeNone, 1, 0},
  };
  demo().demoFlag = true;
  for (const Case& c : cases) {
    probes.usb = c.usb;
    probes.ethernet = c.ethernet;
    probes.ethernetProbes = 0;
    probes.clears = 0;
    std::shared_ptr<ModemData> modem = ModemData::Instance();
    EXPECT_EQ(modem->type, c.expected);
    EXPECT_EQ(probes.ethernetProbes, c.ethernetProbes);
    EXPECT_EQ(probes.clears, c.clears) << "discovery's session is cleared at once";
    ModemData::SetInstance(nullptr);
  }
}

TEST_F(ModemFactoryTest, AModemThatTurnsUpIsInstalledWithinASecond) {
  ModemScanStartup();
  // Probes at 0, 1, 2 and 3 seconds make at least four by now, with the scan still running.
  Sleep(3500);
  std::shared_ptr<ModemData> null_modem = ModemData::Instance();
  ASSERT_EQ(null_modem->type, ModemTypeNone);
  EXPECT_EQ(ModemScanExitCode(), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_GE(probes.usbProbes, 4) << "one probe a second";
  DWORD plugged = GetTickCount();
  probes.usb = true;
  EXPECT_EQ(ScanEnd(), 2u);
  EXPECT_LE(GetTickCount() - plugged, 1000u);
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  EXPECT_EQ(modem->type, ModemTypeUSB);
  // The reference taken before the replacement is still a working null modem.
  EXPECT_EQ(null_modem->type, ModemTypeNone);
  // The shared pointer held here keeps the replaced object alive, so code that is still using the
  // old modem gets its ordinary answers.
  EXPECT_FALSE(null_modem->TestConnection());
  EXPECT_EQ(null_modem->Published().stateText, "No Modem");
  // Its workers ended before it was let go; the new one's run.
  EXPECT_FALSE(guard().WaitTerminate(0));
  // Long enough for the new modem's worker to take at least one superframe step.
  Sleep(1500);
  EXPECT_GE(dynamic_cast<ScriptedModem&>(*modem).StepCount(ScriptedModem::Superframe), 1);
  EXPECT_TRUE(ModemData::Rescan()) << "a real modem ends the search";
  // Rescan returned true without making another modem.
  EXPECT_EQ(probes.made, 1);
}

TEST_F(ModemFactoryTest, TwoThreadsAskingAtOnceGetOneObject) {
  probes.usb = true;
  // Holds the first thread inside the creation for 200 ms, so the second asks while no instance is
  // ready. Without the delay the two calls might not overlap.
  probes.makeDelay = 200;
  struct Asked {
    std::shared_ptr<ModemData> modem;
  } first, second;
  auto ask = [](LPVOID parameter) -> DWORD {
    static_cast<Asked*>(parameter)->modem = ModemData::Instance();
    return 0;
  };
  WorkerThread a(ask, &first);
  WorkerThread b(ask, &second);
  HANDLE both[] = {a.Handle(), b.Handle()};
  WaitForMultipleObjects(2, both, TRUE, INFINITE);
  // Two null pointers would compare equal, so this comes before the comparison.
  ASSERT_NE(first.modem, nullptr);
  EXPECT_EQ(first.modem, second.modem);
  EXPECT_EQ(probes.made, 1);
}

TEST_F(ModemFactoryTest, ScanShutdownAfterTheThreadEndedReturnsAtOnceWithTheSignalReset) {
  probes.usb = true;
  ModemScanStartup();
  EXPECT_EQ(ScanEnd(), 2u);
  DWORD before = GetTickCount();
  ModemScanShutdown();
  // No virtual time passes, so shutdown does not wait for a thread that has already ended.
  EXPECT_EQ(GetTickCount(), before);
  EXPECT_FALSE(ModemScanSignal::Instance().IsSet());
  ModemScanShutdown();  // no thread: nothing to do
  EXPECT_FALSE(ModemScanSignal::Instance().IsSet());
  // A scan stopped while it still looks ends with code 1.
  ModemData::SetInstance(nullptr);
  // With no modem to find, the scan goes on looking until the signal stops it.
  probes.usb = false;
  ModemScanStartup();
  Sleep(1500);
  ModemScanSignal::Instance().Set();
  EXPECT_EQ(ScanEnd(), 1u);
  // The thread has ended but the signal is still set; shutdown resets it so that the next scan
  // does not stop at once.
  ModemScanShutdown();
  EXPECT_FALSE(ModemScanSignal::Instance().IsSet());
}

}  // namespace
}  // namespace velarion::testing
