// The USB modem of the utility's model end to end: the real WAN driver, the simulated modem and
// its DSP's variables, the far end, in virtual time; and the busy driver on the scripted control
// device.

#include "utility/core/modem_usb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "driver/miniport/atmusb.h"
#include "platform/core/registry.h"
#include "platform/user/wait_cursor.h"
#include "platform/user/window_system.h"
#include "tests/support/user_cmv.h"
#include "tests/utility/core/scripted_modem.h"
#include "tests/utility/usb/scripted_control_device.h"
#include "tests/utility/usb/usb_client_test.h"
#include "utility/core/cmv_engine.h"
#include "utility/core/control_client.h"
#include "utility/core/driver_config.h"
#include "utility/core/modem_factory.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using namespace control_records;
using sim::usbmodem::LineDsp;

// The USB modem with its counters and worker copy in reach of the test.
class TestUsbModem : public ModemDataUSB {
 public:
  Data& WorkerData() { return worker; }
  int32_t& BinIndex() { return binIndex; }
  int32_t& TrainingStep() { return trainingStep; }
  int32_t& SuperframeStep() { return superframeStep; }
  void PublishNow() { Publish(); }
};

// Runs a step with the data lock held, as the workers and the test operations do.
template <class Step>
auto Locked(Step step) {
  EXPECT_TRUE(Guard::Instance().Lock(INFINITE));
  struct Unlock {
    ~Unlock() { Guard::Instance().Unlock(); }
  } unlock;
  return step();
}

// The USB modem's two network drivers, which the model reads alike.
struct NetworkDriver {
  const char* name;
  bool lan;
  const char* prefix;  // of the driver's registry values
  int driver_type;     // as the model shows it
  friend void PrintTo(const NetworkDriver& driver, std::ostream* out) { *out << driver.name; }
};
constexpr NetworkDriver kWanDriver{"Wan", false, "Rfc2364", 1};
constexpr NetworkDriver kLanDriver{"Ethernet", true, "Rfc1483", 0};

class ModemUsbTest : public UsbClientTest {
 protected:
  explicit ModemUsbTest(const NetworkDriver& driver = kWanDriver) : driver_(driver) {}
  void LoadDriver() override {
    if (!driver_.lan) return UsbClientTest::LoadDriver();
    host().SetMediumArray({NdisMediumWan, NdisMedium802_3});
    ASSERT_EQ(host().LoadDriver("cvlusbae", LanDriverEntry), STATUS_SUCCESS);
  }
  void SetUp() override {
    UsbClientTest::SetUp();
    objects_ = std::make_unique<ModemModelObjects>();
    modem_ = std::make_shared<TestUsbModem>();
  }
  void TearDown() override {
    modem_->Shutdown();
    modem_.reset();
    objects_.reset();
    win32::JoinThreads();
    ui::ResetWindowSystem();
    if (adapter() != nullptr) Unplug();
    UsbClientTest::TearDown();
  }
  // A whole training sequence: the number of steps it took.
  int Train() {
    return Locked([&] {
      int steps = 1;
      while (!modem_->GetNextDataTraining()) ++steps;
      return steps;
    });
  }
  // One pass of the bin scan, 100 ms a bin as the bins thread goes (the driver takes the next
  // user CMV at its next poll); the caller holds the lock. The bins read.
  int Scan() {
    int steps = 1;
    for (; !modem_->GetNextDataBins(); ++steps) Sleep(100);
    Sleep(100);
    return steps;
  }
  // The TONE reads the modem's mailbox received.
  std::size_t ToneReads() {
    std::size_t reads = 0;
    for (const auto& w : modem().seen().cmvs) reads += w[3] == ('T' << 8 | 'O') && w[4] == ('N' << 8 | 'E');
    return reads;
  }
  ModemData::Data Worker() {
    return Locked([&] { return modem_->WorkerData(); });
  }

  const NetworkDriver driver_;
  std::unique_ptr<ModemModelObjects> objects_;
  std::shared_ptr<TestUsbModem> modem_;
};

TEST_F(ModemUsbTest, IdentityOfTheModemAndItsDriver) {
  // The model name ends at its first blank or NUL, and both texts are upper-cased.
  for (char fill : {' ', '\0'}) {
    SCOPED_TRACE(static_cast<int>(fill));
    options_.modem.serial = "0nacn1120001";
    options_.modem.model = "tvx274470";
    options_.modem.fill = fill;
    StartInShowtime();
    dsp().SetVariable("OPTN", 4, 17);  // G.dmt chosen
    EXPECT_TRUE(modem_->GetDataModem());
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
    ModemData::Data data = Worker();
    EXPECT_EQ(data.state, LinkConnected);
    EXPECT_EQ(data.serialNumber, "0NACN1120001");
    EXPECT_EQ(data.model, "TVX274470");
    EXPECT_EQ(data.productName, "Tarvex Velarion ADSL USB Modem");
    EXPECT_EQ(data.configuredStd, ModemData::StdGdmt);
    EXPECT_EQ(data.driverType, 1) << "the WAN driver";
    EXPECT_EQ(data.driverVersion, CvlGetVersionString(201));
    EXPECT_FALSE(data.driverVersion.empty());
    Sleep(100);  // the driver takes the next user CMV at its next poll
    EXPECT_EQ(data.dspVersion, CvlGetVersionString(203));
    BYTE address[8];
    std::string text;
    ASSERT_EQ(CvlReadMacAddress(address, &text), kCvlSuccess);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(data.macAddress, text);
    DWORD variant = 0;
    ASSERT_EQ(CvlReadCodeVariant(&variant), kCvlSuccess);
    EXPECT_EQ(data.wideBins, variant == 2);
    EXPECT_TRUE(data.codeVersion.empty());
    Unplug();
  }

  // Without the modem: no identity, and what there was is gone.
  EXPECT_FALSE(modem_->GetDataModem());
  ModemData::Data data = Worker();
  EXPECT_EQ(data.state, LinkNoModem);
  EXPECT_EQ(data.driverType, 3);
  EXPECT_EQ(data.configuredStd, ModemData::StdUnknown);
  for (const std::string* text : {&data.serialNumber, &data.model, &data.productName, &data.driverVersion,
                                  &data.dspVersion, &data.macAddress}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_EQ(ui::WaitCursorDepth(), 0);
}

TEST_F(ModemUsbTest, TheFactoryFindsTheModemByItsControlDevice) {
  // The program's probes, the USB modem's alone (no Ethernet discovery on this machine).
  ModemProbes probes = RealModemProbes();
  probes.ethernetModemFound = nullptr;
  SetModemProbes(probes);
  Plug();
  Unplug();  // the driver unloads with its control device
  EXPECT_FALSE(ModemData::Rescan());
  EXPECT_EQ(ModemData::Instance()->type, ModemTypeNone);
  StartInShowtime();
  EXPECT_TRUE(ModemData::Rescan());
  std::shared_ptr<ModemData> found = ModemData::Instance();
  EXPECT_NE(dynamic_cast<ModemDataUSB*>(found.get()), nullptr);
  EXPECT_EQ(found->type, ModemTypeUSB);
  ModemData::SetInstance(nullptr);
}

TEST_F(ModemUsbTest, LinkStatusOfTheModem) {
  StartInShowtime();
  struct Case {
    std::uint16_t modem_state;
    LinkState state;
  } cases[] = {{LineDsp::kShowtime, LinkConnected}, {LineDsp::kUntrained, LinkDisconnected},
               {LineDsp::kInitializing, LinkTraining}, {LineDsp::kTrainingFailed, LinkDisconnectedOther},
               {LineDsp::kTestMode, LinkTesting}, {LineDsp::kFastRetrain, LinkDisconnectedOther}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modem_state);
    dsp().SetPhases({{c.modem_state, 0}});
    Locked([&] {
      modem_->WorkerData().downstreamRate = 2048;
      modem_->WorkerData().upstreamRate = 512;
      modem_->GetDataStatus();
      const ModemData::Data& data = modem_->WorkerData();
      EXPECT_EQ(data.state, c.state);
      EXPECT_EQ(data.stateText, modem_->StateText(c.state));
      EXPECT_FALSE(data.stateText.empty());
      EXPECT_EQ(data.downstreamRate, c.state == LinkConnected ? 2048 : 0);
      EXPECT_EQ(data.upstreamRate, c.state == LinkConnected ? 512 : 0);
    });
    EXPECT_EQ(modem_->TestLine(), c.state == LinkConnected);
    EXPECT_TRUE(modem_->TestConnection());
  }
  Unplug();
  Locked([&] { modem_->GetDataStatus(); });
  EXPECT_EQ(Worker().state, LinkNoModem);
  EXPECT_FALSE(modem_->TestConnection());
  EXPECT_FALSE(modem_->TestLine());
  EXPECT_FALSE(modem_->TestModem());
}

TEST_F(ModemUsbTest, TrainingReadsEveryValue) {
  StartInShowtime();
  dsp().SetVariable("RATE", 0, 64 << 16 | 16);        // 2048 down, 512 up
  dsp().SetVariable("STAT", 0, 0x0210);               // G.dmt
  dsp().SetVariable("INTL", 0, 64);
  dsp().SetVariable("INTL", 1, 8);
  dsp().SetVariable("CODE", 1, 0x00000100);           // upstream interleaved
  dsp().SetVariable("CODE", 0, 0x02000200);           // downstream fast
  dsp().SetVariable("DIAG", 27, 31);                  // 15.5 dB
  dsp().SetVariable("DIAG", 23, 0x41);                // 32.5 dB
  dsp().SetVariable("DIAG", 47, 0x1F);                // 15.5 dB
  dsp().SetVariable("INFO", 19, 0x00004244);
  dsp().SetVariable("INFO", 20, 0x4D430000);
  dsp().SetVariable("OPTN", 2, 3u << 24);             // framing 3
  dsp().SetVariable("OPTN", 0, 2);                    // trellis on
  ASSERT_EQ(SendUser(kUserWriteLastFailedStatus, 0x0000FF05), 0);
  EXPECT_EQ(Train(), 18);
  ModemData::Data data = Worker();
  EXPECT_EQ(data.downstreamRate, 2048);
  EXPECT_EQ(data.upstreamRate, 512);
  EXPECT_EQ(data.previousFailureText, modem_->FailureText(5));
  EXPECT_FALSE(data.previousFailureText.empty());
  EXPECT_EQ(data.actualStd, ModemData::StdGdmt);
  EXPECT_EQ(data.vpi, vc().vpi);
  EXPECT_EQ(data.vci, vc().vci);
  EXPECT_NE(data.encapsulation, ModemData::EncapsulationUnknown);
  EXPECT_EQ(data.downstreamInterleaveDepth, 64);
  EXPECT_EQ(data.upstreamInterleaveDepth, 8);
  EXPECT_EQ(data.upstreamFast, 0);
  EXPECT_EQ(data.upstreamPathText, ModemData::LoadText(112));
  EXPECT_EQ(data.downstreamFast, 1);
  EXPECT_EQ(data.snrMargin, 15);
  EXPECT_EQ(data.nearEndAttenuation, 32);
  EXPECT_EQ(data.farEndAttenuation, 15);
  EXPECT_EQ(data.coVendorId, "0x42444D43");
  EXPECT_EQ(data.framing, 3);
  EXPECT_EQ(data.trellisText, ModemData::LoadText(110));

  // The other branch of each two-way value.
  dsp().SetVariable("CODE", 1, 0x02000200);
  dsp().SetVariable("OPTN", 0, 0);
  EXPECT_EQ(Train(), 18);
  data = Worker();
  EXPECT_EQ(data.upstreamFast, 1);
  EXPECT_EQ(data.upstreamPathText, ModemData::LoadText(113));
  EXPECT_EQ(data.trellisText, ModemData::LoadText(111));

  // Every read fails without the modem: each field takes its failure value.
  Unplug();
  EXPECT_EQ(Train(), 18);
  data = Worker();
  EXPECT_EQ(data.downstreamRate, 0);
  EXPECT_EQ(data.upstreamRate, 0);
  EXPECT_EQ(data.previousFailureText, "");
  EXPECT_EQ(data.actualStd, ModemData::StdUnknown);
  EXPECT_EQ(data.vci, -1);
  EXPECT_EQ(data.vpi, -1);
  EXPECT_EQ(data.encapsulation, ModemData::EncapsulationUnknown);
  EXPECT_EQ(data.downstreamInterleaveDepth, 0);
  EXPECT_EQ(data.upstreamInterleaveDepth, 0);
  EXPECT_EQ(data.upstreamFast, 0);
  EXPECT_EQ(data.upstreamPathText, "");
  EXPECT_EQ(data.downstreamFast, 0);
  EXPECT_EQ(data.snrMargin, 0);
  EXPECT_EQ(data.nearEndAttenuation, 0);
  EXPECT_EQ(data.farEndAttenuation, 0);
  EXPECT_EQ(data.coVendorId, "");
  EXPECT_EQ(data.framing, -1);
  EXPECT_EQ(data.trellisText, "");
}

TEST_F(ModemUsbTest, EncapsulationReadBackAsTheDriverKeepsIt) {
  StartInShowtime();
  // The WAN driver keeps PPP over ATM (4, 5) and PPP over Ethernet (6, 7), whichever of the
  // four the model asked for.
  struct Case {
    ModemData::EncapsulationType asked;
    ModemData::EncapsulationType read;
  } cases[] = {{ModemData::LlcSnapPppoa, ModemData::LlcSnapPppoa},
               {ModemData::VcMuxPppoa, ModemData::VcMuxPppoa},
               {ModemData::LlcSnapPppoe, ModemData::LlcSnapPppoe},
               {ModemData::VcMuxPppoe, ModemData::VcMuxPppoe}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(CvlWriteEncapsulationType(ModemDataUSB::DriverEncapsulation(c.asked)), kCvlSuccess);
    Locked([&] {
      modem_->TrainingStep() = 6;
      EXPECT_FALSE(modem_->GetNextDataTraining());
      EXPECT_EQ(modem_->WorkerData().encapsulation, c.read);
    });
  }
}

TEST(ModemUsbCodes, ConversionsOfTheDriversCodes) {
  const ModemData::EncapsulationType from_driver[] = {
      ModemData::LlcSnapBridged, ModemData::VcMuxBridged, ModemData::LlcSnapRouted, ModemData::VcMuxRouted,
      ModemData::LlcSnapPppoa,   ModemData::VcMuxPppoa,   ModemData::LlcSnapPppoe,  ModemData::VcMuxPppoe};
  for (DWORD mode = 0; mode < 8; ++mode) {
    EXPECT_EQ(ModemDataUSB::EncapsulationFromDriver(mode), from_driver[mode]) << mode;
    EXPECT_EQ(ModemDataUSB::DriverEncapsulation(from_driver[mode]), mode) << "and back";
  }
  EXPECT_EQ(ModemDataUSB::EncapsulationFromDriver(8), ModemData::EncapsulationUnknown);
  EXPECT_EQ(ModemDataUSB::DriverEncapsulation(ModemData::LlcSnap), 0u);
  EXPECT_EQ(ModemDataUSB::DriverStandard(ModemData::StdAnsiT1413), 2u);
  EXPECT_EQ(ModemDataUSB::DriverStandard(ModemData::StdGdmt), 17u);
  EXPECT_EQ(ModemDataUSB::DriverStandard(ModemData::StdGlite), 33u);
  EXPECT_EQ(ModemDataUSB::DriverStandard(ModemData::StdMultiMode), 0u);
  EXPECT_EQ(ModemDataUSB::FramingFromModem(3), 3);
  EXPECT_EQ(ModemDataUSB::FramingFromModem(0), 0);
  EXPECT_EQ(ModemDataUSB::FramingFromModem(7), -1);
  EXPECT_EQ(ModemDataUSB::LinkStateFromModem(5), LinkDisconnectedOther);
}

TEST_F(ModemUsbTest, SuperframeRoundAndNoModemWithinASecond) {
  StartInShowtime();
  dsp().SetVariable("DIAG", 53, 77);
  dsp().SetVariable("DIAG", 5, 1234);
  dsp().SetVariable("DIAG", 35, 4321);
  Locked([&] {
    modem_->WorkerData().state = LinkConnected;
    for (int step = 0; step < 5; ++step) {
      EXPECT_EQ(modem_->SuperframeStep(), step);
      modem_->GetNextDataSuperframe();
    }
    EXPECT_EQ(modem_->SuperframeStep(), 0) << "the round wraps";
    const ModemData::Data& data = modem_->WorkerData();
    EXPECT_EQ(data.state, LinkConnected);
    EXPECT_EQ(data.stateText, modem_->StateText(LinkConnected));
    EXPECT_EQ(data.lineQualityText, "") << "no uncorrected blocks yet";
    EXPECT_EQ(data.nearEndCorrectedBlocks, 77);
    EXPECT_EQ(data.cellsReceived, 1234) << "interleaved path";
    EXPECT_EQ(data.cellsSent, 4321);
  });

  // The workers keep the copy current; once the modem is gone the next superframe step shows it.
  Locked([&] { modem_->WorkerData().cellsSent = 0; });
  ModemData::SetInstance(modem_);
  modem_->Startup();
  ASSERT_TRUE(RunUntil([&] { return Worker().cellsSent == 4321; }, 10s));
  Unplug();
  core::Instant gone = clock().Now();
  ASSERT_TRUE(RunUntil([&] { return Worker().state == LinkNoModem; }, 5s));
  EXPECT_LE(clock().Now() - gone, 1100ms);
  EXPECT_EQ(Worker().stateText, modem_->StateText(LinkNoModem));
  // The next round starts from an unknown line: the counters are gone with the modem.
  gone = clock().Now();
  ASSERT_TRUE(RunUntil([&] { return Worker().cellsSent == 0; }, 5s));
  EXPECT_LE(clock().Now() - gone, 1100ms);
  ModemData::Data data = Worker();
  EXPECT_EQ(data.cellsReceived, 0);
  EXPECT_EQ(data.nearEndCorrectedBlocks, 0);
  EXPECT_EQ(data.state, LinkNoModem);
}

TEST_F(ModemUsbTest, BinsOfTheScan) {
  StartInShowtime();
  dsp().SetVariable("TONE", 5, 0x0000000C);     // upstream: bits only
  dsp().SetVariable("TONE", 97, 0x1E802C35);    // bin 65: 5 bits, 30.5 dB, gain 1.380859375
  Locked([&] {
    modem_->BinIndex() = 0;
    EXPECT_EQ(Scan(), 256);
    EXPECT_EQ(modem_->BinIndex(), 0) << "a narrow scan starts again at bin 0";
    const ModemData::Data& data = modem_->WorkerData();
    EXPECT_EQ(data.bins[5], 12);
    EXPECT_EQ(data.binSnr[5], 0);
    EXPECT_EQ(data.bins[65], 5);
    EXPECT_EQ(data.binSnr[65], 30);
    EXPECT_EQ(data.binGain[65], 14);
  });

  // The wide scan: every bin through the wide downstream reader; after the first pass it
  // covers bins 33 to 255 only.
  Locked([&] {
    modem_->WorkerData().wideBins = true;
    modem_->BinIndex() = 0;
    std::size_t before = ToneReads();
    Scan();
    EXPECT_EQ(ToneReads() - before, 256u - 31u) << "tones below 31 are not asked for";
    EXPECT_EQ(modem_->BinIndex(), 33);
    EXPECT_EQ(modem_->WorkerData().bins[5], 0) << "the wide reader does not read tone 5";
    EXPECT_EQ(modem_->WorkerData().bins[65], 5);
    before = ToneReads();
    EXPECT_EQ(Scan(), 255 - 33 + 1);
    EXPECT_EQ(ToneReads() - before, 223u);
  });
}

TEST_F(ModemUsbTest, EndToEndLoopbacksThroughTheFarEnd) {
  StartInShowtime();
  int cells = 2;
  core::Instant start = clock().Now();
  EXPECT_EQ(modem_->TestF4EndToEnd(cells), 2);
  EXPECT_EQ(cells, 2);
  EXPECT_GE(clock().Now() - start, 11000ms) << "3000 ms a cell and 5000 ms more";
  cells = 1;
  EXPECT_EQ(modem_->TestF5EndToEnd(cells), 1);
  EXPECT_EQ(cells, 1);

  // No cells: the counters are still reset and read after 5000 ms.
  cells = 0;
  start = clock().Now();
  EXPECT_EQ(modem_->TestF4EndToEnd(cells), 0);
  EXPECT_EQ(cells, 0);
  EXPECT_GE(clock().Now() - start, 5000ms);

  // A silent far end: the cell goes out, none comes back. (The driver keeps one loopback
  // outstanding at a time, so of more cells it sends only those after the last one aged out.)
  far_end().SetLoopbackAnswer(sim::farend::LoopbackAnswer::Never);
  cells = 1;
  EXPECT_EQ(modem_->TestF5EndToEnd(cells), 0);
  EXPECT_EQ(cells, 1);

  // Segment loopbacks: one each, 3000 ms apart, with the wait cursor shown.
  start = clock().Now();
  modem_->TestF4Segment(2);
  modem_->TestF5Segment(1);
  EXPECT_GE(clock().Now() - start, 9000ms);
  EXPECT_EQ(ui::WaitCursorDepth(), 0);

  // Without the modem the counters cannot be read: nothing received, cells as they were.
  Unplug();
  cells = 4;
  EXPECT_EQ(modem_->TestF4EndToEnd(cells), 0);
  EXPECT_EQ(cells, 4);
}

// The model over the Ethernet adapter's driver: the same requests, the driver's own kind (0),
// values and encapsulations.
class ModemUsbLanTest : public ModemUsbTest {
 protected:
  ModemUsbLanTest() : ModemUsbTest(kLanDriver) {}
};

TEST_F(ModemUsbLanTest, IdentityTrainingAndLoopbacksOverTheEthernetAdaptersDriver) {
  SetString("Rfc1483Mode", "2");  // LLC/SNAP, routed, as the installer writes it
  options_.modem.serial = "0nacn1120002";
  options_.modem.model = "tvx274470";
  StartInShowtime();
  dsp().SetVariable("RATE", 0, 64 << 16 | 16);
  EXPECT_TRUE(modem_->GetDataModem());
  ModemData::Data data = Worker();
  EXPECT_EQ(data.state, LinkConnected);
  EXPECT_EQ(data.serialNumber, "0NACN1120002");
  EXPECT_EQ(data.model, "TVX274470");
  EXPECT_EQ(data.driverType, 0) << "the Ethernet adapter's driver";
  EXPECT_EQ(data.driverVersion, "2.1.9.7 ");
  Sleep(100);

  EXPECT_EQ(Train(), 18);
  data = Worker();
  EXPECT_EQ(data.downstreamRate, 2048);
  EXPECT_EQ(data.upstreamRate, 512);
  EXPECT_EQ(data.vpi, vc().vpi);
  EXPECT_EQ(data.vci, vc().vci);
  EXPECT_EQ(data.encapsulation, ModemData::LlcSnapRouted);

  Locked([&] { modem_->GetDataStatus(); });
  EXPECT_EQ(Worker().state, LinkConnected);
  int cells = 1;
  EXPECT_EQ(modem_->TestF5EndToEnd(cells), 1);
  EXPECT_EQ(cells, 1);
  Unplug();
  Locked([&] { modem_->GetDataStatus(); });
  EXPECT_EQ(Worker().state, LinkNoModem);
}

// Line type 10: the driver leaves the standard to the CMV file (lower types set it themselves).
class ModemUsbConfigureTest : public ModemUsbTest, public ::testing::WithParamInterface<NetworkDriver> {
 protected:
  ModemUsbConfigureTest() : ModemUsbTest(GetParam()) {}
  std::string Stored(const char* name) { return StoredText((std::string(driver_.prefix) + name).c_str()); }
  // VC multiplexing, in the driver's own kind of encapsulation.
  ModemData::EncapsulationType VcMux() const { return driver_.lan ? ModemData::VcMuxBridged : ModemData::VcMuxPppoa; }
  void SetUp() override {
    ModemUsbTest::SetUp();
    SetDword("LineType", 10);
  }
  std::string CmvFile() {
    std::FILE* file = win32::CrtOpen((std::string(machine().os().drivers_directory()) + "\\cmv.txt").c_str(), "rb");
    if (file == nullptr) return "<missing>";
    char text[256] = {};
    std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    return std::string(text, got);
  }
};

TEST_P(ModemUsbConfigureTest, SettingsTakeEffectAfterTheModemsRestart) {
  // Only the generic CMV file: the driver reads it at each start, the editor edits it.
  WriteDriverFile("cmv.txt", "CW OPTN 4 0\r\n");
  StartInShowtime();
  EXPECT_EQ(Train(), 18);
  ModemData::Data before = Worker();
  EXPECT_EQ(before.actualStd, ModemData::StdGdmt) << "multi-mode trains G.dmt";
  // Each driver's default mode 0: LLC/SNAP, PPP over ATM for the WAN driver, bridged for the
  // Ethernet adapter's.
  EXPECT_EQ(before.encapsulation, driver_.lan ? ModemData::LlcSnapBridged : ModemData::LlcSnapPppoa);

  const ModemData::EncapsulationType chosen = VcMux();
  ASSERT_TRUE(modem_->Configure(ModemData::StdAnsiT1413, 8, 35, chosen, ModemData::AutoConfigOff));
  EXPECT_EQ(Stored("Vpi"), "8");
  EXPECT_EQ(Stored("Vci"), "35");
  EXPECT_EQ(Stored("Mode"), "1");
  EXPECT_EQ(CmvFile(), "CW OPTN 4 2\r\n");
  const ModemData::Data& published = modem_->Published();
  EXPECT_EQ(published.configuredStd, ModemData::StdAnsiT1413);
  EXPECT_EQ(published.actualStd, ModemData::StdUnknown);
  EXPECT_EQ(published.vpi, 8);
  EXPECT_EQ(published.vci, 35);
  EXPECT_EQ(published.encapsulation, chosen);

  // The modem restarts: a fresh adapter reads the settings, and the line trains with them.
  ASSERT_TRUE(RunUntil([&] { return adapter() == nullptr; }, 5s)) << "the modem left the bus";
  ASSERT_TRUE(RunUntil([&] { return adapter() != nullptr; }, 5s));
  ASSERT_TRUE(WaitForShowtime());
  EXPECT_EQ(Train(), 18);
  ModemData::Data after = Worker();
  EXPECT_EQ(after.actualStd, ModemData::StdAnsiT1413);
  EXPECT_EQ(after.vpi, 8);
  EXPECT_EQ(after.vci, 35);
  EXPECT_EQ(after.encapsulation, chosen);
  Sleep(100);
  EXPECT_TRUE(modem_->GetDataModem());
  EXPECT_EQ(Worker().configuredStd, ModemData::StdAnsiT1413);
}

TEST_P(ModemUsbConfigureTest, ARefusedRegistryWriteIsReportedAndNothingPublished) {
  WriteDriverFile("cmv.txt", "CW OPTN 4 0\r\n");
  StartInShowtime();
  Locked([&] {
    modem_->WorkerData().vpi = 0;
    modem_->WorkerData().vci = 32;
    modem_->PublishNow();
  });
  ASSERT_EQ(machine().registry().SetRefusedRights(std::string("HKEY_LOCAL_MACHINE\\") + kAdapterKey, KEY_SET_VALUE),
            ERROR_SUCCESS);
  std::size_t requests = modem().seen().user_values.size();
  std::string vpi = Stored("Vpi");
  EXPECT_FALSE(modem_->Configure(ModemData::StdGlite, 8, 35, VcMux(), ModemData::AutoConfigOff));
  EXPECT_EQ(modem_->Published().vpi, 0);
  EXPECT_EQ(modem_->Published().vci, 32);
  EXPECT_EQ(modem_->Published().configuredStd, ModemData::StdUnknown);
  EXPECT_EQ(Worker().vpi, 0) << "the worker copy keeps what it had";
  // Every step still ran: the standard is in the file and the modem was told to restart.
  EXPECT_EQ(CmvFile(), "CW OPTN 4 21\r\n");
  EXPECT_EQ(modem().seen().user_values.size(), requests + 1);
  EXPECT_EQ(Stored("Vpi"), vpi);
  ASSERT_TRUE(RunUntil([&] { return adapter() == nullptr; }, 5s));
  ASSERT_TRUE(RunUntil([&] { return adapter() != nullptr; }, 5s));
  ASSERT_TRUE(WaitForShowtime());
}

INSTANTIATE_TEST_SUITE_P(Drivers, ModemUsbConfigureTest, ::testing::Values(kWanDriver, kLanDriver),
                         [](const auto& info) { return std::string(info.param.name); });

// The busy driver, on a control device of the test's own.
class ModemUsbBusyTest : public scripted_control::ScriptedControlDeviceTest {
 protected:
  void SetUp() override {
    ScriptedControlDeviceTest::SetUp();
    objects_ = std::make_unique<ModemModelObjects>();
  }
  void TearDown() override {
    objects_.reset();
    win32::JoinThreads();
    ui::ResetWindowSystem();
    ScriptedControlDeviceTest::TearDown();
  }
  std::unique_ptr<ModemModelObjects> objects_;
};

TEST_F(ModemUsbBusyTest, FiveBusyAnswersFailAfterFiveCallsAndFivePauses) {
  using scripted_control::Answer;
  ModemDataUSB modem;
  const Answer busy{Answer::kStatus, 21}, done{Answer::kStatus, 0};
  Script({busy, busy, busy, busy, busy, done});
  core::Instant start = clock().Now();
  EXPECT_FALSE(modem.TestConnection());
  EXPECT_EQ(clock().Now() - start, 500ms);
  EXPECT_EQ(Cmvs(), 5u);

  Script({busy, busy, busy, busy, done});
  start = clock().Now();
  EXPECT_TRUE(modem.TestConnection());
  EXPECT_EQ(clock().Now() - start, 400ms);
  EXPECT_EQ(Cmvs(), 10u);

  // Any other failure is final at once.
  Script({{Answer::kStatus, 7}, done});
  start = clock().Now();
  EXPECT_FALSE(modem.TestConnection());
  EXPECT_EQ(clock().Now() - start, 0ms);
  EXPECT_EQ(Cmvs(), 11u);
}

}  // namespace
}  // namespace velarion::testing
