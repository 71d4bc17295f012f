/*
 * Checks the modem's data record and the lookups around it against expected values written out in
 * tables. The record tests start from a filled record, reset or copy it, and look at which fields
 * survive. The lookup tests go through driver codes, operating modes, encapsulation lists, bins,
 * model names and text ids, with unknown values among them. Static lookups need no modem object,
 * while the bin mapping depends on the worker copy and so runs under the guard's lock. The text
 * language is a global setting, so the test that changes it sets it back.
 */
#include <map>

#include "platform/resources/resources.h"
#include "tests/utility/core/modem_test.h"
#include "utility/core/modem_demo.h"

namespace velarion::testing {
namespace {

using ModemDataTest = ModemTest;

// The fields that Reset clears get values other than the cleared ones, so a missed field shows up:
// vci is 35 against -1, driverType 1 against 3, needModemInfo false against true. The vectors have
// 256 entries from construction, so writing the entries 10, 255 and 0 stays in range.
ModemData::Data FilledRecord() {
  ModemData::Data data;
  data.needModemInfo = false;
  data.state = LinkConnected;
  data.stateText = "Connected";
  data.locked = true;
  data.configuredStd = ModemData::StdGdmt;
  data.actualStd = ModemData::StdGlite;
  data.vci = 35;
  data.vpi = 8;
  data.encapsulation = ModemData::VcMux;
  data.driverType = 1;
  data.autoConfig = ModemData::AutoConfigTr037;
  data.nearEndCorrectedBlocks = 11;
  data.snrMargin = 30;
  data.lineQualityText = "Good";
  data.previousFailureText = "Line dropped";
  data.downstreamFast = 1;
  data.upstreamFast = 1;
  data.upstreamPathText = "Fast data";
  data.framing = 2;
  data.trellisText = "On";
  data.productName = "product";
  data.model = "TVX4471";
  data.macAddress = "02:10:20:AC:00:4D";
  data.wideBins = true;
  data.downstreamRate = 8000;
  data.cellsDropped = 3;
  data.bins[10] = 7;
  data.binSnr[255] = 40;
  data.binGain[0] = 12;
  data.receivedCount = 99;
  data.pcReceiveRate = 1234;
  data.pcTransmitRateKbps = 5.5;
  return data;
}

// Reset is selective: the state, its text, the previous failure and both fast flags come through.
// Cleared does not mean zero for the rest: vci, vpi and framing go to -1, driverType to 3 and
// needModemInfo to true.
TEST_F(ModemDataTest, ResetKeepsTheLinkStateAndFailureAndForgetsTheRest) {
  ModemData::Data data = FilledRecord();
  data.Reset();
  EXPECT_EQ(data.state, LinkConnected);
  EXPECT_EQ(data.stateText, "Connected");
  EXPECT_EQ(data.previousFailureText, "Line dropped");
  EXPECT_EQ(data.downstreamFast, 1);
  EXPECT_EQ(data.upstreamFast, 1);

  EXPECT_TRUE(data.needModemInfo);
  EXPECT_FALSE(data.locked);
  EXPECT_EQ(data.configuredStd, ModemData::StdUnknown);
  EXPECT_EQ(data.vci, -1);
  EXPECT_EQ(data.vpi, -1);
  EXPECT_EQ(data.framing, -1);
  EXPECT_EQ(data.driverType, 3);
  EXPECT_EQ(data.autoConfig, ModemData::AutoConfigOff);
  EXPECT_EQ(data.lineQualityText, "");
  EXPECT_EQ(data.upstreamPathText, "");
  EXPECT_EQ(data.model, "");
  EXPECT_EQ(data.macAddress, "");
  EXPECT_FALSE(data.wideBins);
  EXPECT_EQ(data.downstreamRate, 0);
  EXPECT_EQ(data.receivedCount, 0u);
  EXPECT_EQ(data.pcTransmitRateKbps, 0);
  for (const auto* vector : {&data.bins, &data.binSnr, &data.binGain}) {
    // The size comes first because a count of 256 zeros alone would also hold for a longer vector.
    ASSERT_EQ(vector->size(), 256u);
    EXPECT_EQ(std::count(vector->begin(), vector->end(), 0), 256);
  }
  // A new record has a state but no text for it. Reset keeps both fields, so it does not bring a
  // used record back to this point.
  ModemData::Data fresh;
  EXPECT_EQ(fresh.state, LinkNoModem);
  EXPECT_EQ(fresh.stateText, "");
  EXPECT_EQ(fresh.bins.size(), 256u);
}

// Assignment copies the readings but leaves the target's own needModemInfo alone, so taking over
// another record neither raises nor cancels a pending request for the modem's details.
TEST_F(ModemDataTest, CopyKeepsTheTargetsNeedModemInfoAndSelfCopyChangesNothing) {
  for (bool target_needs : {false, true}) {
    ModemData::Data source = FilledRecord();
    // The source holds the opposite flag in both rounds, so an assignment that carried it over
    // would fail each time.
    source.needModemInfo = !target_needs;
    ModemData::Data target;
    target.needModemInfo = target_needs;
    target = source;
    EXPECT_EQ(target.needModemInfo, target_needs);
    EXPECT_EQ(target.model, "TVX4471");
    EXPECT_EQ(target.vci, 35);
    EXPECT_EQ(target.bins[10], 7);
    EXPECT_EQ(target.binSnr[255], 40);
    EXPECT_EQ(target.pcTransmitRateKbps, 5.5);
    // Vectors by value: the copy does not follow a later change of its source.
    source.bins[10] = 0;
    EXPECT_EQ(target.bins[10], 7);
  }
  ModemData::Data data = FilledRecord();
  // The reference makes this a real self-assignment without naming the same variable on both
  // sides.
  ModemData::Data& same = data;
  data = same;
  EXPECT_FALSE(data.needModemInfo);
  EXPECT_EQ(data.stateText, "Connected");
  EXPECT_EQ(data.bins[10], 7);
  EXPECT_EQ(data.bins.size(), 256u);
}

// The two code spaces overlap but differ: 2 is T1.413 from the driver and unknown as a mode, while
// 512 is unknown from the driver and T1.413 as a mode. A code must therefore go to the function
// for its own source.
TEST_F(ModemDataTest, StandardsFromTheDriverAndFromTheOperatingMode) {
  const std::map<int, ModemData::ADSLstd> from_driver = {
      {0, ModemData::StdMultiMode}, {2, ModemData::StdAnsiT1413}, {17, ModemData::StdGdmt},
      {33, ModemData::StdGlite},    {1, ModemData::StdUnknown},   {-1, ModemData::StdUnknown},
      {512, ModemData::StdUnknown}};
  for (auto [code, standard] : from_driver) EXPECT_EQ(ModemData::AdslStdFromDriver(code), standard) << code;
  // The known modes share the bit 512 (528 is 512 + 16, 16912 is 16384 + 528). 513 has that bit
  // too and is still unknown, so the whole value has to match, not a single bit.
  const std::map<int, ModemData::ADSLstd> from_mode = {
      {512, ModemData::StdAnsiT1413}, {528, ModemData::StdGdmt}, {16912, ModemData::StdGlite},
      {0, ModemData::StdUnknown},     {2, ModemData::StdUnknown}, {513, ModemData::StdUnknown}};
  for (auto [mode, standard] : from_mode) EXPECT_EQ(ModemData::AdslStdFromMode(mode), standard) << mode;
}

TEST_F(ModemDataTest, EncapsulationChoicesByDriverType) {
  using E = ModemData::EncapsulationType;
  // Type 9 stands for a driver type without a list of its own and gets the same PPPoA pair as type
  // 2. Type 3, the value a reset record holds, offers no choice at all.
  const std::map<int, std::vector<E>> cases = {
      {0, {E::LlcSnapBridged, E::VcMuxBridged, E::LlcSnapRouted, E::VcMuxRouted}},
      {1, {E::LlcSnapPppoe, E::VcMuxPppoe, E::LlcSnapPppoa, E::VcMuxPppoa}},
      {2, {E::LlcSnapPppoa, E::VcMuxPppoa}},
      {3, {}},
      {9, {E::LlcSnapPppoa, E::VcMuxPppoa}},
  };
  for (const auto& [driver_type, expected] : cases) {
    std::vector<E> got = ModemData::EncapsulationTypesForDriver(driver_type);
    EXPECT_EQ(got, expected) << driver_type;
    std::vector<int> numbers(got.begin(), got.end());
    // The offered types stay within 1 to 8, which leaves out the plain VcMux with its value 10.
    // For type 3 the list is empty and the check holds trivially.
    EXPECT_TRUE(std::all_of(numbers.begin(), numbers.end(), [](int n) { return n >= 1 && n <= 8; }));
  }
  EXPECT_EQ(static_cast<int>(E::LlcSnapBridged), 1);
  EXPECT_EQ(static_cast<int>(E::VcMuxPppoa), 8);
  EXPECT_EQ(static_cast<int>(E::VcMux), 10);
}

// Upstream bins map to the tone of the same number and downstream bins lie 32 tones higher. With
// narrow bins the change comes after bin 30, so 31 gives 63 and 255 gives 287; with wide bins it
// comes after bin 64, so 65 gives 97.
TEST_F(ModemDataTest, BinToToneWithAndWithoutWideBins) {
  struct Case {
    bool wide;
    int bin;
    int tone;
    bool upstream;
  } cases[] = {
      {false, 0, 0, true},    {false, 30, 30, true},  {false, 31, 63, false},
      {false, 255, 287, false}, {true, 64, 64, true}, {true, 65, 97, false},
  };
  ScriptedModem modem;
  ASSERT_TRUE(guard().Lock(INFINITE));
  for (const Case& c : cases) {
    modem.WorkerData().wideBins = c.wide;
    // BinToTone reports the direction through this argument. It starts with the wrong answer, so a
    // call that left it unset would fail.
    bool upstream = !c.upstream;
    EXPECT_EQ(modem.BinToTone(c.bin, upstream), c.tone) << c.bin;
    EXPECT_EQ(upstream, c.upstream) << c.bin;
  }
  modem.WorkerData().wideBins = false;
  EXPECT_EQ(modem.FirstBin(), 0);
  modem.WorkerData().wideBins = true;
  EXPECT_EQ(modem.FirstBin(), 33);
  EXPECT_EQ(ModemData::LastBin(), 255);
  guard().Unlock();
}

TEST_F(ModemDataTest, ModelDisplayNames) {
  // The match is case-sensitive and needs the TVX prefix: XYZ4470 ends in the same digits as the
  // USB model TVX274470 but gets the general name, as do an unknown number and an empty model.
  const std::map<std::string, std::string> cases = {
      {"TVX4471", "Tarvex Velarion ADSL Ethernet Modem"},
      {"TVX274470", "Tarvex Velarion ADSL USB Modem"},
      {"TVX4472", "Tarvex Velarion ADSL USB/Ethernet Modem"},
      {"tvx4471", "Tarvex Velarion ADSL Modem"},
      {"TVX4479", "Tarvex Velarion ADSL Modem"},
      {"XYZ4470", "Tarvex Velarion ADSL Modem"},
      {"TVX", "Tarvex Velarion ADSL Modem"},
      {"", "Tarvex Velarion ADSL Modem"},
  };
  for (const auto& [model, name] : cases) EXPECT_EQ(ModemData::GetModelDisplayName(model), name) << model;
}

TEST_F(ModemDataTest, StateTextsAndFailureTextsWordForWord) {
  ModemDataDemo modem(ModemTypeUSB);
  // Two different disconnected states share one text, so the state cannot be worked out from the
  // text.
  const std::map<LinkState, std::string> states = {
      {LinkNoModem, "No Modem"}, {LinkDisconnected, "Disconnected"}, {LinkDisconnectedOther, "Disconnected"},
      {LinkTraining, "Training"}, {LinkConnected, "Connected"},      {LinkTesting, "Testing"},
  };
  for (const auto& [state, text] : states) EXPECT_EQ(modem.StateText(state), text) << state;
  EXPECT_EQ(modem.Published().stateText, "No Modem");

  // The order matters: entry 0 belongs to text id 2001 and to failure code 1. Codes 1 to 12 use
  // the first twelve entries, and the last six are reached here only by id.
  const char* failures[] = {
      "User requested reset",
      "Central office dropped the line",
      "Modem dropped the line due to an invalid STAT CMV result",
      "Modem dropped the line due to no reply from DSLAM",
      "Modem dropped the line due to invalid DSLAM reply",
      "Modem dropped the line due to loss of signal",
      "Modem dropped the line due to CRC",
      "Modem dropped the line because modem left operational state",
      "Modem dropped the line because modem got stuck in test mode",
      "Modem dropped the line because modem failed to train",
      "Modem dropped the line because modem got stuck in initializing state",
      "Line dropped",
      "No failure reported",
      "IDMA boot failure",
      "Automatic-configuration failure",
      "Data pump failure",
      "Flash programming failure",
      "Startup failure",
  };
  for (UINT id = 2001; id <= 2018; ++id) EXPECT_EQ(ModemData::LoadText(id), failures[id - 2001]) << id;
  for (int code = 1; code <= 12; ++code) EXPECT_EQ(modem.FailureText(code), failures[code - 1]) << code;
  // A code the table does not hold has no text, and asking does not add it.
  EXPECT_EQ(modem.FailureText(0), "");
  // Text id 2013 exists ("No failure reported"), but the failure table stops at code 12, so 13
  // does not run on into it.
  EXPECT_EQ(modem.FailureText(13), "");
  EXPECT_EQ(modem.FailureText(0), "");
  EXPECT_EQ(modem.StateText(static_cast<LinkState>(6)), "");

  const std::map<UINT, std::string> fixed = {{108, "Good"}, {109, "Bad"},         {110, "On"},
                                             {111, "Off"},  {112, "Interleaved"}, {113, "Fast data"}};
  for (const auto& [id, text] : fixed) EXPECT_EQ(ModemData::LoadText(id), text) << id;

  // In another language the texts come in the ANSI code page the windows draw, one byte a letter.
  resources::SetUiLanguage(0x0C0A);
  // The literal is split after the first \xF3 because a hex escape takes in every hex digit that
  // follows, and the d and e of "dem" are hex digits.
  EXPECT_EQ(ModemData::LoadText(2008), "El m\xF3" "dem cort\xF3 la l\xEDnea: sali\xF3 del estado operativo");
  // The modem was made while English was set, yet its failure text follows the language in force
  // now.
  EXPECT_EQ(modem.FailureText(2), "La central cort\xF3 la l\xEDnea");
  // The setting outlives this test, so English goes back for the tests that follow.
  resources::SetUiLanguage(resources::kEnglish);
}

}  // namespace
}  // namespace velarion::testing
