// The Ethernet modem's model object against the simulated modem on a scripted network, in
// virtual time: the status mapping, identity, settings, the worker steps, the retry wrapper,
// the spectrum test's rediscovery, the upgrade and a modem that goes away and comes back.

#include <gtest/gtest.h>

#include <memory>

#include "platform/resources/resources.h"
#include "platform/user/window_system.h"
#include "platform/win32/files.h"
#include "tests/utility/core/brg_fixture.h"
#include "tests/utility/core/brg_image_text.h"
#include "tests/utility/core/scripted_modem.h"
#include "utility/core/brg_parameters.h"
#include "utility/core/modem_data_eth.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Fault = sim::ethmodem::EthModem::Fault;
using EthModem = sim::ethmodem::EthModem;

class ModemDataEthTest : public BrgTest {
 protected:
  void SetUp() override {
    BrgTest::SetUp();
    AddAdapter(2, kHostMac, kPcAddress);
    objects_ = std::make_unique<ModemModelObjects>();
    eth_ = std::make_unique<ModemDataEth>();
  }
  void TearDown() override {
    eth_.reset();
    objects_.reset();
    win32::JoinThreads();
    ui::ResetWindowSystem();
    BrgTest::TearDown();
  }

  void AddAdapter(std::uint32_t index, const std::uint8_t (&mac)[6], net::Ipv4 address) {
    net::InterfaceRecord record;
    record.index = index;
    record.type = 6;
    record.description = "adapter " + std::to_string(index);
    record.physical_address.assign(mac, mac + 6);
    network().AddInterface(record);
    network().AddAddress({address, 0xFFFFFF00, index});
  }

  // Runs the step with the data lock held, as the workers and the test operations do.
  template <typename Step>
  void Locked(Step step) {
    ASSERT_TRUE(Guard::Instance().Lock(INFINITE));
    step();
    Guard::Instance().Unlock();
  }
  ModemData::Data WorkerCopy() {
    ModemData::Data copy;
    Locked([&] { copy = eth_->Worker(); });
    return copy;
  }
  void Status() {
    Locked([&] { eth_->GetDataStatus(); });
  }

  // The parameter blocks the modem was sent (opcode 244, the block itself), oldest first.
  std::vector<std::vector<std::uint8_t>> WrittenBlocks() {
    std::vector<std::vector<std::uint8_t>> blocks;
    for (const auto& request : modem_->Requests()) {
      if (request.opcode == 244 && request.sub_code == 2) blocks.push_back(request.payload);
    }
    return blocks;
  }
  // Writes into the DSP's memory: a fixed number for each CMV exchange.
  std::size_t DspWrites() {
    std::size_t count = 0;
    for (const auto& request : modem_->Requests()) {
      count += (request.opcode == 5 || request.opcode == 10) && request.sub_code == 2;
    }
    return count;
  }
  std::size_t RequestCount(std::uint8_t opcode) {
    std::size_t count = 0;
    for (const auto& request : modem_->Requests()) count += request.opcode == opcode;
    return count;
  }

  std::unique_ptr<ModemModelObjects> objects_;
  std::unique_ptr<ModemDataEth> eth_;
};

TEST_F(ModemDataEthTest, StatusMapsLineStatesAndLocksOnlyWhileConnected) {
  struct Case {
    std::uint8_t bridge, lock;
    LinkState state;
    const char* text;
    bool locked;
  };
  const Case cases[] = {
      {EthModem::kShowtime, 0, LinkConnected, "Connected", true},
      {EthModem::kShowtime, 1, LinkConnected, "Connected", false},
      {EthModem::kShowtime, 2, LinkConnected, "Connected", false},  // locked with a value
      {EthModem::kQuietLine, 0, LinkTesting, "Testing", false},     // line state 0
      {EthModem::kSpectrum, 0, LinkTesting, "Testing", false},      // line state 5
      {EthModem::kTraining, 0, LinkTraining, "Training", false},
      {EthModem::kFailed, 0, LinkTraining, "Training", false},      // line state 4
      {42, 0, LinkDisconnectedOther, "Disconnected", false},        // any other state
      {EthModem::kTestMode, 0, LinkDisconnected, "Disconnected", false},
  };
  for (const Case& c : cases) {
    modem_->SetBridgeState(c.bridge);
    modem_->SetLockState(c.lock, 0x1234);
    Status();
    ModemData::Data worker = WorkerCopy();
    EXPECT_EQ(worker.state, c.state) << int(c.bridge);
    EXPECT_EQ(worker.stateText, c.text) << int(c.bridge);
    EXPECT_EQ(worker.locked, c.locked) << int(c.bridge) << " lock " << int(c.lock);
    EXPECT_EQ(worker.cellsReceived, c.state == LinkConnected ? 0x012345 : 0) << int(c.bridge);
    EXPECT_EQ(worker.previousFailureText, "No failure reported");
  }
  // Line state 1 switched the automatic restart after an IDMA boot off.
  EXPECT_FALSE(modem_->IdmaAutoRestart());
}

TEST_F(ModemDataEthTest, IdentityIsReadOnlyWhileTheLineIsUp) {
  ASSERT_TRUE(eth_->GetDataModem());
  ModemData::Data worker = WorkerCopy();
  EXPECT_EQ(worker.model, "TVX4471");
  EXPECT_EQ(worker.serialNumber, "0NACN1120001");
  EXPECT_EQ(worker.macAddress, "02:10:20:AC:00:4D");
  EXPECT_EQ(worker.productName, "Tarvex Velarion ADSL Ethernet Modem");
  EXPECT_TRUE(worker.wideBins);  // code byte 0x10: variant 2

  modem_->SetBridgeState(EthModem::kTraining);
  EXPECT_FALSE(eth_->GetDataModem());
  worker = WorkerCopy();
  EXPECT_EQ(worker.model, "");
  EXPECT_EQ(worker.macAddress, "");
  EXPECT_EQ(worker.productName, "");
  EXPECT_FALSE(worker.wideBins);
}

// Which bytes of the block changed from one write to the next.
std::vector<std::size_t> ChangedOffsets(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] != after[i]) changed.push_back(i);
  }
  return changed;
}

TEST_F(ModemDataEthTest, ConfigureWritesEachSettingInOrderThenRestarts) {
  std::array<std::uint8_t, sim::ethmodem::kBlockBytes> block{};
  block[5] = 0x80 | 2;  // bit 7 is the modem's own
  modem_->SetParameterBlock(block);
  std::vector<std::uint8_t> before(block.begin(), block.end());
  Status();  // the first status step opens the session
  ASSERT_TRUE(eth_->Configure(ModemData::StdMultiMode, 8, 0x0123, ModemData::VcMux, ModemData::AutoConfigOff));

  std::vector<std::vector<std::uint8_t>> written = WrittenBlocks();
  ASSERT_EQ(written.size(), 5u);
  const std::vector<std::size_t> expected[] = {{19}, {5}, {0}, {1, 2}, {3}};
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(ChangedOffsets(i == 0 ? before : written[i - 1], written[i]), expected[i]) << "write " << i;
  }
  const std::vector<std::uint8_t>& last = written.back();
  EXPECT_EQ(last[19], 4);      // auto-configuration off
  EXPECT_EQ(last[5], 0x80 | 3);  // Multi-Mode
  EXPECT_EQ(last[0], 8);
  EXPECT_EQ(last[1], 0x01);
  EXPECT_EQ(last[2], 0x23);
  EXPECT_EQ(last[3], 1);       // VCMUX
  EXPECT_EQ(modem_->Restarts(), 1u);

  const ModemData::Data& published = eth_->Published();
  EXPECT_EQ(published.configuredStd, ModemData::StdMultiMode);
  EXPECT_EQ(published.vpi, 8);
  EXPECT_EQ(published.vci, 0x0123);
  EXPECT_EQ(published.encapsulation, ModemData::VcMux);
  EXPECT_EQ(published.autoConfig, ModemData::AutoConfigOff);
  EXPECT_EQ(published.actualStd, ModemData::StdUnknown);
}

TEST_F(ModemDataEthTest, RefusedVpiWriteStillRestartsAndKeepsTheWorkerCopy) {
  // The VPI's write begins with the fifth parameter request (two per setting before it).
  modem_->Refuse(244, 1, 1, 4);
  Status();
  EXPECT_FALSE(eth_->Configure(ModemData::StdGdmt, 8, 35, ModemData::LlcSnap, ModemData::AutoConfigStatic));
  EXPECT_EQ(RequestCount(244), 5u);  // refused once, not retried, nothing after it
  EXPECT_EQ(WrittenBlocks().size(), 2u);
  EXPECT_EQ(modem_->Restarts(), 1u);  // out of test mode again
  ModemData::Data worker = WorkerCopy();
  EXPECT_EQ(worker.vpi, -1);
  EXPECT_EQ(worker.configuredStd, ModemData::StdUnknown);
  EXPECT_EQ(eth_->Published().vci, -1);
}

TEST_F(ModemDataEthTest, TrainingReadsTheSettingsBackThroughTheMappings) {
  struct Case {
    std::uint8_t encapsulation, standard, autoConfig;
    ModemData::EncapsulationType model;
    ModemData::ADSLstd std;
    ModemData::AutoConfig auto_config;
  };
  const Case cases[] = {
      {0, 0, 1, ModemData::LlcSnap, ModemData::StdGlite, ModemData::AutoConfigTr037},
      {1, 2, 4, ModemData::VcMux, ModemData::StdAnsiT1413, ModemData::AutoConfigOff},
      {1, 3, 3, ModemData::VcMux, ModemData::StdMultiMode, ModemData::AutoConfigStatic},
  };
  Status();
  for (const Case& c : cases) {
    std::array<std::uint8_t, sim::ethmodem::kBlockBytes> block{};
    block[0] = 8;
    block[1] = 0x01;
    block[2] = 0x23;
    block[3] = c.encapsulation;
    block[5] = 0x80 | c.standard;
    block[7] = 0x01;
    block[8] = 0x0A;
    block[9] = 0x00;
    block[10] = 0xFF;
    block[19] = c.autoConfig;
    modem_->SetParameterBlock(block);
    int steps = 0;
    bool complete = false;
    Locked([&] {
      while (!complete && steps < 20) {
        complete = eth_->GetNextDataTraining();
        ++steps;
      }
    });
    EXPECT_EQ(steps, 14);
    ModemData::Data worker = WorkerCopy();
    EXPECT_EQ(worker.vpi, 8);
    EXPECT_EQ(worker.vci, 0x0123);
    EXPECT_EQ(worker.encapsulation, c.model) << int(c.encapsulation);
    EXPECT_EQ(worker.configuredStd, c.std) << int(c.standard);
    EXPECT_EQ(worker.autoConfig, c.auto_config) << int(c.autoConfig);
    EXPECT_EQ(worker.codeVersion, "01.0A.00.FF");
  }
}

// The trellis text comes from the string table, as for the USB and the demo modems: in Spanish the
// Configuration page shows "Activado" or "Desactivado", not English.
TEST_F(ModemDataEthTest, TheTrellisTextIsInTheUsersLanguage) {
  resources::SetUiLanguage(0x0C0A);
  Status();
  bool complete = false;
  Locked([&] {
    for (int step = 0; !complete && step < 20; ++step) complete = eth_->GetNextDataTraining();
  });
  resources::SetUiLanguage(resources::kEnglish);
  ASSERT_TRUE(complete);
  const std::string trellis = WorkerCopy().trellisText;
  EXPECT_TRUE(trellis == "Activado" || trellis == "Desactivado") << trellis;
}

TEST_F(ModemDataEthTest, UnchangedUncorrectedCountIsGoodWithoutAskingForDelineation) {
  Status();
  auto superframe = [&] { Locked([&] { eth_->GetNextDataSuperframe(); }); };
  // One round of the five steps; in the second the count is unchanged.
  for (int step = 0; step < 5; ++step) superframe();
  superframe();  // status
  std::size_t before = DspWrites();
  superframe();  // near-end uncorrected blocks
  std::size_t uncorrected = DspWrites() - before;
  EXPECT_EQ(WorkerCopy().lineQualityText, "Good");
  before = DspWrites();
  superframe();  // far-end uncorrected blocks: one CMV exchange
  EXPECT_EQ(uncorrected, DspWrites() - before);
  EXPECT_GT(uncorrected, 0u);

  // A modem that falls silent after the status step: the read fails, the count is 0, the
  // line "Bad", and the round starts again at the status.
  superframe();
  superframe();
  superframe();  // status
  modem_->InjectFault(Fault::kSilent, 0);
  superframe();
  ModemData::Data worker = WorkerCopy();
  EXPECT_EQ(worker.nearEndUncorrectedBlocks, 0);
  EXPECT_EQ(worker.lineQualityText, "Bad");
  superframe();
  EXPECT_EQ(WorkerCopy().state, LinkNoModem);
}

TEST_F(ModemDataEthTest, WrapperRetriesIncompleteExchangesAndMissingAnswersOnly) {
  struct Case {
    std::vector<int> results;
    bool refused;
    int calls;
    bool ok;
    core::Duration waited;
  };
  const Case cases[] = {
      {{2, 8, 0}, false, 3, true, 200ms},
      {{8, 8, 8, 8, 8, 0}, false, 5, false, 500ms},  // five calls at most; the fifth still waits
      {{0}, true, 1, false, 0ms},                    // a refusal is final
      {{5}, false, 1, false, 0ms},
      {{7, 0}, false, 1, false, 0ms},
  };
  for (const Case& c : cases) {
    int calls = 0;
    core::Instant start = clock().Now();
    bool ok = ModemDataEth::Wrapped("test", [&](int, int, BRG_ANSWER& answer) {
      int result = c.results[static_cast<std::size_t>(calls++)];
      if (c.refused) answer.Refused = 1;
      return result;
    });
    EXPECT_EQ(calls, c.calls) << c.results.size();
    EXPECT_EQ(ok, c.ok) << c.results.size();
    EXPECT_EQ(clock().Now() - start, c.waited) << c.results.size();
  }
}

TEST_F(ModemDataEthTest, SpectrumStopThatLosesTheSocketRediscoversAndSwitchesOffAgain) {
  // A second adapter, 192.168.2.2, reaches the same modem.
  constexpr std::uint8_t kSecondMac[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0D};
  constexpr net::Ipv4 kSecondPc = 0xC0A80202, kSecondModem = 0xC0A80201;
  AddAdapter(3, kSecondMac, kSecondPc);
  AttachModem(*modem_, kSecondPc, kSecondModem);
  std::array<std::uint8_t, sim::ethmodem::kBlockBytes> block{};
  block[5] = 2;
  modem_->SetParameterBlock(block);
  Status();
  ASSERT_EQ(BrgState()->ModemAddress, htonl(kModemAddress));
  Locked([&] { eth_->TestSpectrumStart({1, 40, 0, 0}); });
  EXPECT_EQ(modem_->ParameterBlock()[5], 5);
  clock().Sleep(5s);
  ASSERT_EQ(modem_->BridgeState(), EthModem::kSpectrum);

  // The first adapter's sends fail from now on: the stop meets result 7.
  network().FailMulticastSendsOn(kPcAddress, WSAENETDOWN);
  Locked([&] { eth_->TestSpectrumStop(); });
  EXPECT_EQ(BrgState()->ModemAddress, htonl(kSecondModem));
  EXPECT_EQ(modem_->ParameterBlock()[5], 2);  // the saved standard back
  EXPECT_EQ(modem_->Restarts(), 2u);
}

TEST_F(ModemDataEthTest, GoodUpgradeEmptiesTheIdentityUntilTheNextRead) {
  ASSERT_TRUE(eth_->GetDataModem());
  const char* path = "C:\\image.hex";
  HANDLE file = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string image = ImageBlock(1024);
  DWORD written = 0;
  WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
  CloseHandle(file);

  ASSERT_TRUE(eth_->Flash(path));
  EXPECT_TRUE(modem_->FlashComplete());
  ModemData::Data worker = WorkerCopy();
  EXPECT_EQ(worker.model, "");
  EXPECT_EQ(worker.serialNumber, "");
  EXPECT_EQ(worker.macAddress, "");
  EXPECT_FALSE(worker.wideBins);

  clock().Sleep(10s);  // the upgrade's restart
  ASSERT_TRUE(eth_->GetDataModem());
  EXPECT_EQ(WorkerCopy().model, "TVX4471");

  // An image the check refuses: nothing is sent and the identity stays.
  EXPECT_FALSE(eth_->Flash("C:\\missing.hex"));
  EXPECT_EQ(WorkerCopy().model, "TVX4471");
}

TEST_F(ModemDataEthTest, VanishedModemShowsNoModemAndIsFoundAgain) {
  Status();
  ASSERT_EQ(WorkerCopy().state, LinkConnected);
  modem_->SetGone(true);
  Status();
  EXPECT_EQ(WorkerCopy().state, LinkNoModem);
  EXPECT_EQ(WorkerCopy().stateText, "No Modem");
  EXPECT_FALSE(eth_->TestLine());

  modem_->SetGone(false);
  Status();
  EXPECT_EQ(WorkerCopy().state, LinkConnected);
  EXPECT_TRUE(eth_->TestConnection());
}

TEST_F(ModemDataEthTest, LoopbacksSendNothingAndTwoEncapsulationsAreOffered) {
  Status();
  std::size_t before = modem_->Requests().size();
  int cells = 7;
  EXPECT_EQ(eth_->TestF4EndToEnd(cells), 1);
  EXPECT_EQ(eth_->TestF5EndToEnd(cells), 1);
  EXPECT_EQ(cells, 7);
  eth_->TestF4Segment(3);
  eth_->TestF5Segment(3);
  EXPECT_EQ(modem_->Requests().size(), before);
  std::vector<ModemData::EncapsulationType> types;
  eth_->GetEncapsulationTypes(types);
  EXPECT_EQ(types, (std::vector<ModemData::EncapsulationType>{ModemData::LlcSnap, ModemData::VcMux}));
}

TEST_F(ModemDataEthTest, FactoryFindsTheModemByDiscovery) {
  eth_.reset();
  CvlBRGClearState();
  SetModemProbes(RealModemProbes());
  EXPECT_TRUE(ModemData::Rescan());
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  EXPECT_EQ(modem->type, ModemTypeEthernet);
  // The probe's session was cleared: the object opens its own at its first status step.
  EXPECT_NE(dynamic_cast<ModemDataEth*>(modem.get()), nullptr);
  clock().Sleep(3s);
  modem->Poll();
  EXPECT_EQ(modem->Published().state, LinkConnected);
}

}  // namespace
}  // namespace velarion::testing
