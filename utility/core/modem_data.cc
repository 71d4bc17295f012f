/*
 * Supplies what the modem variants share: copying and resetting the status record, default
 * operations, code mappings and text lookups. Construction fills the state texts and publishes a
 * first record, which needs a Guard to exist already. From then on changes go to the worker copy
 * under the data lock, and Publish carries them to the user interface through Data's assignment.
 * Retrain takes that lock itself, while ShowState, BinToTone and FirstBin rely on their caller
 * holding it.
 */
#include "utility/core/modem_data.h"

#include <strings.h>

#include "platform/resources/resources.h"
#include "platform/user/wait_cursor.h"
#include "utility/core/support.h"

namespace {

DemoModeOption* g_demo_mode_option = nullptr;

}  // namespace

DemoModeOption::DemoModeOption() { g_demo_mode_option = this; }

DemoModeOption::~DemoModeOption() {
  if (g_demo_mode_option == this) g_demo_mode_option = nullptr;
}

DemoModeOption* DemoModeOption::Instance() { return g_demo_mode_option; }

// A cleared flag matches nothing, whatever the type holds. With it set, "usb" matches "USB".
bool DemoModeOption::IsType(const std::string& name) const {
  return demoFlag && demoType.size() == name.size() && strcasecmp(demoType.c_str(), name.c_str()) == 0;
}

ModemData::Data::Data() : bins(kBins, 0), binSnr(kBins, 0), binGain(kBins, 0) { Reset(); }

// Publish depends on this list: a field added to the record but not here would keep its old value
// in the published copy. The copy constructor differs, as it takes needModemInfo too.
ModemData::Data& ModemData::Data::operator=(const Data& other) {
  if (this == &other) return *this;
  bool keep = needModemInfo;
  state = other.state;
  stateText = other.stateText;
  locked = other.locked;
  configuredStd = other.configuredStd;
  actualStd = other.actualStd;
  vci = other.vci;
  vpi = other.vpi;
  encapsulation = other.encapsulation;
  driverType = other.driverType;
  autoConfig = other.autoConfig;
  nearEndCorrectedBlocks = other.nearEndCorrectedBlocks;
  nearEndUncorrectedBlocks = other.nearEndUncorrectedBlocks;
  farEndUncorrectedBlocks = other.farEndUncorrectedBlocks;
  snrMargin = other.snrMargin;
  nearEndAttenuation = other.nearEndAttenuation;
  farEndAttenuation = other.farEndAttenuation;
  lineQualityText = other.lineQualityText;
  previousFailureText = other.previousFailureText;
  downstreamFast = other.downstreamFast;
  upstreamFast = other.upstreamFast;
  upstreamPathText = other.upstreamPathText;
  framing = other.framing;
  trellisText = other.trellisText;
  productName = other.productName;
  model = other.model;
  serialNumber = other.serialNumber;
  dspVersion = other.dspVersion;
  codeVersion = other.codeVersion;
  driverVersion = other.driverVersion;
  coVendorId = other.coVendorId;
  macAddress = other.macAddress;
  wideBins = other.wideBins;
  downstreamRate = other.downstreamRate;
  upstreamRate = other.upstreamRate;
  cellsReceived = other.cellsReceived;
  cellsSent = other.cellsSent;
  cellsDropped = other.cellsDropped;
  downstreamInterleaveDepth = other.downstreamInterleaveDepth;
  upstreamInterleaveDepth = other.upstreamInterleaveDepth;
  bins = other.bins;
  binSnr = other.binSnr;
  binGain = other.binGain;
  receivedCount = other.receivedCount;
  sentCount = other.sentCount;
  pcReceiveRate = other.pcReceiveRate;
  pcTransmitRate = other.pcTransmitRate;
  pcReceiveRateKbps = other.pcReceiveRateKbps;
  pcTransmitRateKbps = other.pcTransmitRateKbps;
  needModemInfo = keep;
  return *this;
}

// The link state and its text survive, so a caller that also changes the state must set it
// separately, as ShowState does. The VPI and VCI go to -1 because 0 is a valid VPI.
void ModemData::Data::Reset() {
  needModemInfo = true;
  locked = false;
  configuredStd = StdUnknown;
  actualStd = StdUnknown;
  vci = -1;
  vpi = -1;
  encapsulation = EncapsulationUnknown;
  driverType = 3;
  autoConfig = AutoConfigOff;
  nearEndCorrectedBlocks = 0;
  nearEndUncorrectedBlocks = 0;
  farEndUncorrectedBlocks = 0;
  snrMargin = 0;
  nearEndAttenuation = 0;
  farEndAttenuation = 0;
  lineQualityText.clear();
  upstreamPathText.clear();
  framing = -1;
  trellisText.clear();
  productName.clear();
  model.clear();
  serialNumber.clear();
  dspVersion.clear();
  codeVersion.clear();
  driverVersion.clear();
  coVendorId.clear();
  macAddress.clear();
  wideBins = false;
  downstreamRate = 0;
  upstreamRate = 0;
  cellsReceived = 0;
  cellsSent = 0;
  cellsDropped = 0;
  downstreamInterleaveDepth = 0;
  upstreamInterleaveDepth = 0;
  // Refilled rather than cleared, so indexes 0 to 255 stay valid after a reset.
  bins.assign(kBins, 0);
  binSnr.assign(kBins, 0);
  binGain.assign(kBins, 0);
  receivedCount = 0;
  sentCount = 0;
  pcReceiveRate = 0;
  pcTransmitRate = 0;
  pcReceiveRateKbps = 0;
  pcTransmitRateKbps = 0;
}

ModemData::ModemData(ModemType type) : type(type) {
  TraceInOut trace("ModemData::ModemData", 1);
  // Must be filled before StateText is called below. Both disconnected states share one text. No
  // failure texts are entered here, so FailureText gives an empty string until a variant adds
  // them.
  stateTextIds = {
      {LinkNoModem, 129},      {LinkDisconnected, 127}, {LinkDisconnectedOther, 127},
      {LinkTraining, 128},     {LinkConnected, 126},    {LinkTesting, 130},
  };
  // Nobody else can see the object yet; the analysis cannot know that.
  Guard::Instance().AssertHeld();
  // Gives the published copy a state text before the first Poll.
  worker.stateText = StateText(worker.state);
  Publish();
}

ModemData::~ModemData() { TraceInOut trace("ModemData::~ModemData", 1); }

void ModemData::ToggleLock() {}

// Emptied so that no entries from an earlier call remain in the caller's list.
void ModemData::GetEncapsulationTypes(std::vector<EncapsulationType>& types) { types.clear(); }

bool ModemData::Flash(const std::string&) { return true; }

bool ModemData::HasDataCounters() { return false; }

void ModemData::Retrain() {
  // Fails while a test runs or once terminate is set; the request is then dropped, not queued.
  if (!Guard::Instance().Lock(INFINITE)) return;
  Retrain_();
  // Only the worker copy changes here; the published state follows at a later Publish.
  worker.state = LinkNoModem;
  worker.stateText = StateText(LinkNoModem);
  Guard::Instance().Unlock();
}

// Bins up to the limit are upstream and keep their number; higher ones are downstream and move up
// by 32. With narrow bins 30 stays 30 and 31 becomes 63; with wide bins 64 stays 64 and 65 becomes
// 97.
int ModemData::BinToTone(int bin, bool& upstream) {
  upstream = bin <= (worker.wideBins ? 64 : 30);
  return upstream ? bin : bin + 32;
}

void ModemData::ShowState(LinkState state) {
  worker.state = state;
  worker.stateText = StateText(state);
  // For LinkConnected the rates are left as they are, for the caller to fill.
  if (state != LinkConnected) {
    worker.downstreamRate = 0;
    worker.upstreamRate = 0;
  }
}

// With LastBin fixed at 255, a scan covers 223 bins when wide and 256 otherwise.
int ModemData::FirstBin() { return worker.wideBins ? 33 : 0; }

// Code 0 is a real answer, multi-mode, and not a sign of a missing value.
ModemData::ADSLstd ModemData::AdslStdFromDriver(int code) {
  switch (code) {
    case 0: return StdMultiMode;
    case 2: return StdAnsiT1413;
    case 17: return StdGdmt;
    case 33: return StdGlite;
    default: return StdUnknown;
  }
}

// A different numbering from AdslStdFromDriver, without a multi-mode value. The whole number must
// match: 513 gives StdUnknown.
ModemData::ADSLstd ModemData::AdslStdFromMode(int mode) {
  switch (mode) {
    case 512: return StdAnsiT1413;
    case 528: return StdGdmt;
    case 16912: return StdGlite;
    default: return StdUnknown;
  }
}

std::string ModemData::GetModelDisplayName(const std::string& model) {
  // The length test keeps size() - 4 from wrapping below zero, which would make substr throw on a
  // three-letter model. Shorter or unlisted models get the general name.
  if (model.size() >= 4 && model.compare(0, 3, "TVX") == 0) {
    std::string last = model.substr(model.size() - 4);
    if (last == "4470") return "Tarvex Velarion ADSL USB Modem";
    if (last == "4471") return "Tarvex Velarion ADSL Ethernet Modem";
    if (last == "4472") return "Tarvex Velarion ADSL USB/Ethernet Modem";
  }
  return "Tarvex Velarion ADSL Modem";
}

std::vector<ModemData::EncapsulationType> ModemData::EncapsulationTypesForDriver(int driverType) {
  switch (driverType) {
    case 0: return {LlcSnapBridged, VcMuxBridged, LlcSnapRouted, VcMuxRouted};
    case 1: return {LlcSnapPppoe, VcMuxPppoe, LlcSnapPppoa, VcMuxPppoa};
    case 2: return {LlcSnapPppoa, VcMuxPppoa};
    case 3: return {};
    // An unlisted type is treated like type 2; only type 3, no driver, offers nothing.
    default: return {LlcSnapPppoa, VcMuxPppoa};
  }
}

std::string ModemData::LoadText(UINT id) {
  // The resource text is UTF-8 and reaches ANSI by way of UTF-16.
  auto text = velarion::resources::ModuleResources(nullptr).String(id, velarion::resources::GetUiLanguage());
  // The windows show ANSI text, as every other string the utility loads.
  return text ? velarion::resources::AnsiFromUtf16(velarion::resources::Utf16FromUtf8(*text)) : std::string();
}

std::string ModemData::StateText(LinkState state) const {
  // Uses find because operator[] would insert an entry and cannot be called in a const method.
  auto found = stateTextIds.find(state);
  return found == stateTextIds.end() ? std::string() : LoadText(found->second);
}

std::string ModemData::FailureText(int code) const {
  auto found = failureTextIds.find(code);
  return found == failureTextIds.end() ? std::string() : LoadText(found->second);
}
