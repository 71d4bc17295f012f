/*
 * Keeps the modem's status, settings and line measurements in worker, reading them over one
 * library session shared by the methods. GetDataStatus is the centre: it maps the line state and,
 * when the previous poll ended in LinkNoModem, opens the session again first. The GetNextData
 * methods each advance a stored position by one small step per call, so a full round of readings
 * is spread over many calls. Configure, Flash and the other user actions take the data lock
 * themselves, while the polling, spectrum and quiet mode methods expect the caller to hold it.
 * Starting a spectrum or quiet mode test saves the modem's standard code, which the matching stop
 * hands back.
 */
#include "utility/core/modem_data_eth.h"

#include <cmath>
#include <cstdio>

#include "platform/user/wait_cursor.h"
#include "utility/core/brg_discovery.h"
#include "utility/core/brg_operations.h"
#include "utility/core/brg_parameters.h"
#include "utility/core/modem_factory.h"
#include "utility/core/support.h"

namespace {

using namespace status_text;

// The pause follows each retryable result, the fifth included, so a call that never gets through
// adds 5 x 100 = 500 ms of sleeping to the time of the calls themselves.
constexpr DWORD kRetryPauseMs = 100;
constexpr int kCalls = 5;

// Text of blanks alone has to leave early, because substr with npos as its start throws. For "  AB
// " the first character kept is at 2 and the last at 3, which gives a length of 3 - 2 + 1 = 2.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string VersionText(const std::uint8_t bytes[4]) { return BytesToHexString(bytes, 4, "."); }

}  // namespace

// The loop fills failureTextIds for the codes 0 to 5 with consecutive text ids, so code 0 gets
// 2013, code 3 gets 2016 and code 5 gets 2018.
ModemDataEth::ModemDataEth() : ModemData(ModemTypeEthernet) {
  TraceInOut trace("ModemDataEth::ModemDataEth", 1);
  // The worker's driverVersion stays empty and its driverType 3: there is no driver.
  for (int code = 0; code <= 5; ++code) failureTextIds[code] = 2013 + code;
}

ModemDataEth::~ModemDataEth() {
  if (sessionOpen) CvlBRGClearState();
  sessionOpen = false;
}

// Only an incomplete exchange or a missing answer is worth another try; success and other errors
// end the loop at once. A refusal is not repeated either, since it arrives with a result of kBrgOk
// and is judged after the loop.
bool ModemDataEth::Wrapped(const char*, const Call& call, BRG_ANSWER& answer) {
  int result = kBrgOk;
  for (int attempt = 0; attempt < kCalls; ++attempt) {
    // Each attempt starts with an empty answer, so nothing an earlier attempt left there can
    // decide the outcome. Socket and index are likewise fetched anew for each attempt.
    answer = BRG_ANSWER{};
    result = call(CvlBRGGetSocket(), CvlBRGGetModemIndex(), answer);
    if (result != kBrgCmvIncomplete && result != kBrgNoAnswer) break;
    Sleep(kRetryPauseMs);
  }
  return result == kBrgOk && answer.Refused == 0;
}

// For callers that need only success or failure; the answer is dropped after the check.
bool ModemDataEth::Wrapped(const char* name, const Call& call) {
  BRG_ANSWER answer;
  return Wrapped(name, call, answer);
}

// The codes do not follow the order of the enumeration, so a cast will not do. A standard without
// a code of its own is sent as 3, the multimode code; StdUnknown therefore comes back from
// StandardFromModem as StdMultiMode.
int ModemDataEth::StandardToModem(ADSLstd standard) {
  switch (standard) {
    case StdAnsiT1413: return 2;
    case StdGdmt: return 1;
    case StdGlite: return 0;
    case StdMultiMode: return 3;
    case StdFlash: return 4;
    default: return 3;
  }
}

ModemData::ADSLstd ModemDataEth::StandardFromModem(int code) {
  switch (code) {
    case 0: return StdGlite;
    case 1: return StdGdmt;
    case 2: return StdAnsiT1413;
    case 3: return StdMultiMode;
    case 4: return StdFlash;
    default: return StdUnknown;
  }
}

// Off is 4 here, and a value outside the list is sent as 4 too. AutoConfigFromModem matches this
// by reading 4 and unlisted codes as AutoConfigOff.
int ModemDataEth::AutoConfigToModem(AutoConfig autoConfig) {
  switch (autoConfig) {
    case AutoConfigOff: return 4;
    case AutoConfigStatic: return 3;
    case AutoConfigNonStatic: return 2;
    case AutoConfigTr037: return 1;
    default: return 4;
  }
}

ModemData::AutoConfig ModemDataEth::AutoConfigFromModem(int code) {
  switch (code) {
    case 1: return AutoConfigTr037;
    case 2: return AutoConfigNonStatic;
    case 3: return AutoConfigStatic;
    default: return AutoConfigOff;
  }
}

// Code 1 is VcMux and other codes count as LlcSnap. Configure writes the same pair, 1 or 0, so the
// two places must change together.
ModemData::EncapsulationType ModemDataEth::EncapsulationFromModem(int code) { return code == 1 ? VcMux : LlcSnap; }

// Several codes share a state: 2 and 4 are both training, 0 and 5 both testing. The mapping cannot
// be reversed, which is why GetDataStatus tests the raw code where it needs exactly 1.
LinkState ModemDataEth::LinkStateFromModem(int lineState) {
  switch (lineState) {
    case 0: return LinkTesting;
    case 1: return LinkDisconnected;
    case 2: return LinkTraining;
    case 3: return LinkConnected;
    case 4: return LinkTraining;
    case 5: return LinkTesting;
    default: return LinkDisconnectedOther;
  }
}

// The old session is cleared before a new one is opened. If discovery fails, sessionOpen stays
// false, so neither the next Reopen nor the destructor clears a session that was not opened.
void ModemDataEth::Reopen() {
  if (sessionOpen) CvlBRGClearState();
  sessionOpen = false;
  if (CvlBRGInitialize()) sessionOpen = true;
}

void ModemDataEth::GetDataStatus() {
  // Recovery takes two polls: a failed read below sets LinkNoModem, and the next call finds that
  // state here and runs discovery before reading.
  if (worker.state == LinkNoModem) Reopen();
  BRG_STATUS status;
  bool read = Wrapped("CvlReadBRGStatus", [&status](int socket, int index, BRG_ANSWER& answer) {
    int result = CvlReadBRGStatus(socket, index, status);
    // Wrapped looks for a refusal only in answer, so the status has to be copied into it;
    // otherwise a refused read would not be noticed.
    answer = status;
    return result;
  });
  LinkState state = LinkNoModem;
  if (read) {
    state = LinkStateFromModem(status.State);
    if (status.State == 1) {
      // The outcome is ignored: the state has already been decided from the status, and the next
      // poll that finds code 1 sends this again.
      Wrapped("CvlIDMABootAutoRestartOnOff",
              [](int socket, int index, BRG_ANSWER& answer) { return CvlIDMABootAutoRestartOnOff(socket, index, 0, answer); });
    }
  } else {
    // A failed or refused read may have left values behind, and FailureCode is still used below
    // whatever the state.
    status = BRG_STATUS{};
  }
  worker.state = state;
  // The lock value of the answer is never kept: only whether the modem is locked.
  if (state == LinkConnected) {
    worker.cellsReceived = static_cast<int32_t>(status.CellsReceived);
    worker.cellsSent = static_cast<int32_t>(status.CellsSent);
    // Zero means locked. ToggleLock follows the same sense, sending 0 to lock and 1 to unlock.
    worker.locked = status.LockState == 0;
  } else {
    worker.cellsReceived = 0;
    worker.cellsSent = 0;
    worker.locked = false;
  }
  worker.previousFailureText = FailureText(status.FailureCode);
  worker.stateText = StateText(state);
  if (state != LinkConnected) {
    // The rates belong to a connection that is gone. Step 0 of GetNextDataTraining reads them
    // again.
    worker.downstreamRate = 0;
    worker.upstreamRate = 0;
  }
}

// The identity is read only while the line is connected, and the result is true only when that
// read succeeded. A false result can thus mean that the lock was not obtained, that the line is
// down or that the modem refused.
bool ModemDataEth::GetDataModem() {
  TraceInOut trace("ModemDataEth::GetDataModem", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  GetDataStatus();
  if (worker.state != LinkConnected) {
    worker.configuredStd = StdUnknown;
    ForgetIdentity();
    return false;
  }
  CWaitCursor wait;
  BRG_MODEM_INFO info;
  int result = CvlReadBRGModemInfo(CvlBRGGetSocket(), CvlBRGGetModemIndex(), info);
  if (result != kBrgOk || info.Refused != 0) {
    worker.wideBins = false;
    worker.serialNumber.clear();
    worker.model.clear();
    worker.macAddress.clear();
    return false;
  }
  // This flag selects the tone reader in GetNextDataBins, so it must be set before a sweep of the
  // bins begins.
  worker.wideBins = info.CodeVariant == 2;
  worker.serialNumber = info.SerialNumber;
  worker.model = Trimmed(info.Model);
  worker.macAddress = BytesToHexString(info.MacAddress, 6, ":");
  // The display name is looked up with the trimmed model, so blanks around the modem's text do not
  // disturb the lookup.
  worker.productName = GetModelDisplayName(worker.model);
  return true;
}

void ModemDataEth::ToggleLock() {
  TraceInOut trace("ModemDataEth::ToggleLock", 1);
  CWaitCursor wait;
  AutoLockData lock;
  if (!lock.Lock()) return;
  int action = worker.locked ? 1 : 0;
  BRG_ANSWER answer;
  int result = CvlBRGSetLock(CvlBRGGetSocket(), CvlBRGGetModemIndex(), action, 0, answer);
  if (result == kBrgOk && answer.Refused == 0) {
    // The flag changes only once the modem has accepted the request, so a failure leaves the last
    // known lock state in place and publishes nothing.
    worker.locked = !worker.locked;
    Publish();
  }
}

bool ModemDataEth::TestConnection() {
  TraceInOut trace("ModemDataEth::TestConnection", 1);
  CWaitCursor wait;
  AutoLockData lock;
  if (!lock.Lock()) return false;
  GetDataStatus();
  if (worker.state == LinkNoModem) {
    // After the wait the state is still LinkNoModem, so the second GetDataStatus starts with a new
    // discovery instead of repeating the read on the old session. The data lock is held throughout
    // the wait.
    Sleep(5000);
    GetDataStatus();
  }
  return worker.state != LinkNoModem;
}

bool ModemDataEth::TestModem() {
  TraceInOut trace("ModemDataEth::TestModem", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  // Starting at 1 means that a self test which reports success without filling in its result still
  // counts as failed.
  std::uint32_t failed = 1;
  bool ok = Wrapped("CvlBRGModemSelfTest", [&](int socket, int index, BRG_ANSWER& answer) {
    return CvlBRGModemSelfTest(socket, index, failed, answer);
  });
  return ok && failed == 0;
}

bool ModemDataEth::TestLine() {
  TraceInOut trace("ModemDataEth::TestLine", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  GetDataStatus();
  // Only a finished connection passes; a line still in training gives false.
  return worker.state == LinkConnected;
}

void ModemDataEth::TestF4Segment(int) {}
void ModemDataEth::TestF5Segment(int) {}
// The Ethernet modem has no OAM loopback: one cell counts as returned, nothing is sent.
int ModemDataEth::TestF4EndToEnd(int&) { return 1; }
int ModemDataEth::TestF5EndToEnd(int&) { return 1; }

void ModemDataEth::GetEncapsulationTypes(std::vector<EncapsulationType>& types) { types = {LlcSnap, VcMux}; }

bool ModemDataEth::Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                             AutoConfig autoConfig) {
  TraceInOut trace("ModemDataEth::Configure", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  // Test mode has to be accepted before a setting is sent. When it is not, no setting has been
  // touched and the method leaves without a restart.
  if (!Wrapped("CvlSetEthBridgeTestMode",
               [](int socket, int index, BRG_ANSWER& answer) { return CvlSetEthBridgeTestMode(socket, index, 1, answer); })) {
    return false;
  }
  int modemStandard = StandardToModem(standard);
  int modemAutoConfig = AutoConfigToModem(autoConfig);
  int modemEncapsulation = encapsulation == VcMux ? 1 : 0;
  // The && chain stops at the first setting that fails. If the VPI is refused, the auto
  // configuration and the standard have already been sent, while the VCI and the encapsulation
  // have not.
  bool ok = Wrapped("CvlSetEthBridgeAutoConfig",
                    [&](int socket, int index, BRG_ANSWER& answer) {
                      return CvlSetEthBridgeAutoConfig(socket, index, modemAutoConfig, answer);
                    }) &&
            Wrapped("CvlSetEthBridgeADSLStandard",
                    [&](int socket, int index, BRG_ANSWER& answer) {
                      return CvlSetEthBridgeADSLStandard(socket, index, modemStandard, answer);
                    }) &&
            Wrapped("CvlSetEthBridgeVPI",
                    [&](int socket, int index, BRG_ANSWER& answer) { return CvlSetEthBridgeVPI(socket, index, vpi, answer); }) &&
            Wrapped("CvlSetEthBridgeVCI",
                    [&](int socket, int index, BRG_ANSWER& answer) { return CvlSetEthBridgeVCI(socket, index, vci, answer); }) &&
            Wrapped("CvlSetEthBridgeEncapType", [&](int socket, int index, BRG_ANSWER& answer) {
              return CvlSetEthBridgeEncapType(socket, index, modemEncapsulation, answer);
            });
  // Test mode is on: the modem restarts either way, so that a failed setting does not leave
  // it in test mode; the settings are published only when all of them were taken.
  Retrain();
  if (!ok) return false;
  worker.configuredStd = standard;
  worker.vpi = vpi;
  worker.vci = vci;
  worker.encapsulation = encapsulation;
  worker.autoConfig = autoConfig;
  // The restart makes the modem negotiate again, so the standard in use is unknown until step 2 of
  // GetNextDataTraining reads it.
  worker.actualStd = StdUnknown;
  Publish();
  return true;
}

bool ModemDataEth::Flash(const std::string& path) {
  TraceInOut trace("ModemDataEth::Flash", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  CWaitCursor wait;
  if (!Wrapped("CvlEthBridgeFlashProgramming", [&](int socket, int index, BRG_ANSWER& answer) {
        return CvlEthBridgeFlashProgramming(socket, index, path.c_str(), answer);
      })) {
    return false;
  }
  // Versions and model may differ after programming. GetDataModem and step 1 of
  // GetNextDataTraining fill them in again.
  ForgetIdentity();
  return true;
}

void ModemDataEth::ForgetIdentity() {
  worker.productName.clear();
  worker.codeVersion.clear();
  worker.dspVersion.clear();
  worker.serialNumber.clear();
  worker.model.clear();
  worker.macAddress.clear();
  worker.wideBins = false;
}

// Does one step per call: the status at step 0, then four counters, so a full round takes five
// calls. The value read is shared by the steps and has to be stored before another read overwrites
// it.
void ModemDataEth::GetNextDataSuperframe() {
  // With the line down, each call falls back to step 0 and only polls the status. The counters are
  // read again once that poll has found a connection.
  if (worker.state != LinkConnected) {
    worker.Reset();
    superframeStep = 0;
  }
  std::uint32_t value = 0;
  auto read = [&](const char* name, int (*reader)(int, int, std::uint32_t&, BRG_ANSWER&)) {
    return Wrapped(name, [&](int socket, int index, BRG_ANSWER& answer) { return reader(socket, index, value, answer); });
  };
  bool ok = true;
  int32_t* field = nullptr;
  switch (superframeStep) {
    case 0:
      GetDataStatus();
      superframeStep = 1;
      // Leaves directly because this step sets no field, and the failure branch at the end writes
      // through that pointer.
      return;
    case 1: {
      int32_t previous = worker.nearEndUncorrectedBlocks;
      ok = read("CvlReadBRGNearEndUncorrectedBlocks", CvlReadBRGNearEndUncorrectedBlocks);
      field = &worker.nearEndUncorrectedBlocks;
      if (!ok) {
        worker.lineQualityText = LoadText(kBad);
        break;
      }
      worker.nearEndUncorrectedBlocks = static_cast<int32_t>(value);
      // An unchanged count means good quality without a further request. If it went from 12 to 15,
      // the delineation decides: 0 is good, another value is bad, and a failed read leaves the
      // text empty without failing the step.
      if (worker.nearEndUncorrectedBlocks == previous) {
        worker.lineQualityText = LoadText(kGood);
      } else if (read("CvlReadBRGDelineation", CvlReadBRGDelineation)) {
        worker.lineQualityText = LoadText(value == 0 ? kGood : kBad);
      } else {
        worker.lineQualityText.clear();
      }
      break;
    }
    case 2:
      ok = read("CvlReadBRGFarEndUncorrectedBlocks", CvlReadBRGFarEndUncorrectedBlocks);
      field = &worker.farEndUncorrectedBlocks;
      if (ok) *field = static_cast<int32_t>(value);
      break;
    case 3:
      ok = read("CvlReadBRGNearEndCorrectedBlocks", CvlReadBRGNearEndCorrectedBlocks);
      field = &worker.nearEndCorrectedBlocks;
      if (ok) *field = static_cast<int32_t>(value);
      break;
    default:
      // The counter depends on the downstream path, which step 6 of GetNextDataTraining
      // determines.
      ok = worker.downstreamFast ? read("CvlReadBRGATMCellsDropped_FAST", CvlReadBRGATMCellsDropped_FAST)
                                 : read("CvlReadBRGATMCellsDropped_INTRL", CvlReadBRGATMCellsDropped_INTRL);
      field = &worker.cellsDropped;
      if (ok) *field = static_cast<int32_t>(value);
      break;
  }
  // A failed read zeroes its counter and starts the round again with a status poll. After a
  // failure in step 1 the next comparison is made against 0, so a nonzero count then looks like a
  // change.
  if (!ok) {
    *field = 0;
    superframeStep = 0;
    return;
  }
  superframeStep = superframeStep >= 4 ? 0 : superframeStep + 1;
}

// Works through steps 0 to 13, one per call, and returns true only after the last. A failed read
// stores a fallback and the round still moves on, so one value the modem will not give cannot
// block the rest.
bool ModemDataEth::GetNextDataTraining() {
  TraceInOut trace("ModemDataEth::GetNextDataTraining", 1);
  int socket = CvlBRGGetSocket(), index = CvlBRGGetModemIndex();
  std::uint32_t value = 0;
  auto read = [&](const char* name, int (*reader)(int, int, std::uint32_t&, BRG_ANSWER&)) {
    // Clearing the value first keeps the result of an earlier read out of this one.
    value = 0;
    return Wrapped(name, [&](int s, int i, BRG_ANSWER& answer) { return reader(s, i, value, answer); });
  };
  float real = 0;
  auto readReal = [&](const char* name, int (*reader)(int, int, float&, BRG_ANSWER&)) {
    real = 0;
    return Wrapped(name, [&](int s, int i, BRG_ANSWER& answer) { return reader(s, i, real, answer); });
  };
  switch (trainingStep) {
    case 0: {
      std::uint32_t down = 0, up = 0;
      BRG_ANSWER answer;
      int result = CvlReadBRGLineRate(socket, index, down, up, answer);
      bool ok = result == kBrgOk && answer.Refused == 0;
      worker.downstreamRate = ok ? static_cast<int32_t>(down) : 0;
      worker.upstreamRate = ok ? static_cast<int32_t>(up) : 0;
      break;
    }
    case 1: {
      BRG_CONFIGURATION configuration;
      int result = CvlReadBRGConfiguration(socket, index, configuration);
      if (result == kBrgOk && configuration.Refused == 0) {
        worker.vpi = configuration.Vpi;
        worker.vci = configuration.Vci;
        worker.configuredStd = StandardFromModem(configuration.Standard);
        worker.encapsulation = EncapsulationFromModem(configuration.Encapsulation);
        worker.autoConfig = AutoConfigFromModem(configuration.AutoConfig);
        worker.codeVersion = VersionText(configuration.Version);
        worker.dspVersion = VersionText(configuration.SecondVersion);
      } else {
        // Zero is a valid VPI, so -1 marks the pair as unknown.
        worker.vci = -1;
        worker.vpi = -1;
        worker.encapsulation = EncapsulationUnknown;
        worker.autoConfig = AutoConfigOff;
        worker.codeVersion.clear();
        worker.dspVersion.clear();
      }
      break;
    }
    case 2:
      worker.actualStd = read("CvlReadBRGADSLStandard", CvlReadBRGADSLStandard) ? AdslStdFromMode(static_cast<int>(value))
                                                                               : StdUnknown;
      break;
    case 3:
      worker.downstreamInterleaveDepth =
          read("CvlReadBRGDSInterleaveDepth", CvlReadBRGDSInterleaveDepth) ? static_cast<int32_t>(value) : 0;
      break;
    case 4:
      worker.upstreamInterleaveDepth =
          read("CvlReadBRGUSInterleaveDepth", CvlReadBRGUSInterleaveDepth) ? static_cast<int32_t>(value) : 0;
      break;
    case 5:
      if (read("CvlReadBRGUSConnectionType", CvlReadBRGUSConnectionType)) {
        worker.upstreamFast = value == 0 ? 0 : 1;
        worker.upstreamPathText = LoadText(value == 0 ? kInterleaved : kFastData);
      } else {
        worker.upstreamFast = 0;
        worker.upstreamPathText.clear();
      }
      break;
    case 6:
      // The value counts only after a successful read. A failure gives 0, which makes
      // GetNextDataSuperframe use the interleaved counter.
      worker.downstreamFast = read("CvlReadBRGDSConnectionType", CvlReadBRGDSConnectionType) && value != 0 ? 1 : 0;
      break;
    case 7:
      // The cast drops the fraction: 12.7 is stored as 12.
      worker.snrMargin = readReal("CvlReadBRGNearEndSNRMargin", CvlReadBRGNearEndSNRMargin) ? static_cast<int32_t>(real) : 0;
      break;
    case 8:
      worker.nearEndAttenuation =
          readReal("CvlReadBRGNearEndAttenuation", CvlReadBRGNearEndAttenuation) ? static_cast<int32_t>(real) : 0;
      break;
    case 9:
      worker.farEndAttenuation =
          readReal("CvlReadBRGFarEndAttenuation", CvlReadBRGFarEndAttenuation) ? static_cast<int32_t>(real) : 0;
      break;
    case 10:
      worker.nearEndCorrectedBlocks =
          read("CvlReadBRGNearEndCorrectedBlocks", CvlReadBRGNearEndCorrectedBlocks) ? static_cast<int32_t>(value) : 0;
      break;
    case 11:
      if (read("CvlReadBRGCOVendorID_Auto", CvlReadBRGCOVendorID_Auto)) {
        char text[16];
        // The text takes 2 + 8 characters and the terminator, 11 of the 16 bytes; a value of 255
        // becomes 0x000000FF.
        std::snprintf(text, sizeof(text), "0x%08X", value);
        worker.coVendorId = text;
      } else {
        worker.coVendorId.clear();
      }
      break;
    case 12:
      // Only the modes 0 to 3 are accepted; a larger value is treated like a failed read and
      // stored as -1.
      worker.framing = read("CvlReadBRGFramingMode", CvlReadBRGFramingMode) && value <= 3 ? static_cast<int32_t>(value) : -1;
      break;
    // The last step also catches a step number beyond the list, and both cases set the round back
    // to 0.
    default:
      if (read("CvlReadBRGTrellisEncoding", CvlReadBRGTrellisEncoding)) {
        worker.trellisText = LoadText(value == 1 ? kOn : kOff);
      } else {
        worker.trellisText.clear();
      }
      trainingStep = 0;
      return true;
  }
  ++trainingStep;
  return false;
}

// Reads one bin per call and returns true when the last one is stored, after moving binIndex back
// to the first. A bin that cannot be read is stored as zeros, so the sweep still reaches its end.
bool ModemDataEth::GetNextDataBins() {
  int bin = binIndex;
  bool upstream = false;
  int tone = BinToTone(bin, upstream);
  int socket = CvlBRGGetSocket(), index = CvlBRGGetModemIndex();
  std::uint32_t bits = 0;
  float snr = 0, gain = 0;
  BRG_ANSWER answer;
  int result;
  // The wide format is tested first, so on such a modem this one reader serves upstream bins as
  // well.
  if (worker.wideBins) {
    result = CvlReadBRGDownstreamToneWide(socket, index, tone, bits, snr, gain, answer);
  } else if (upstream) {
    // This reader supplies only the bits; signal to noise ratio and gain keep their initial 0 for
    // upstream bins.
    result = CvlReadBRGUpstreamTone(socket, index, tone, bits, answer);
  } else {
    result = CvlReadBRGDownstreamTone(socket, index, tone, bits, snr, gain, answer);
  }
  if (result != kBrgOk || answer.Refused != 0) {
    bits = 0;
    snr = 0;
    gain = 0;
  }
  // The vectors may be shorter than a full sweep, so they are grown before the bin is used as an
  // index.
  if (worker.bins.size() < Data::kBins) worker.bins.resize(Data::kBins);
  if (worker.binSnr.size() < Data::kBins) worker.binSnr.resize(Data::kBins);
  if (worker.binGain.size() < Data::kBins) worker.binGain.resize(Data::kBins);
  worker.bins[bin] = static_cast<int32_t>(bits);
  // floor rounds down for negative values too: -1.5 becomes -2, where a plain cast would give -1.
  worker.binSnr[bin] = static_cast<int32_t>(std::floor(snr));
  // The gain is kept in tenths, rounded to the nearest: 1.26 becomes floor(12.6 + 0.5) = 13.
  worker.binGain[bin] = static_cast<int32_t>(std::floor(gain * 10 + 0.5f));
  if (bin == LastBin()) {
    binIndex = FirstBin();
    return true;
  }
  binIndex = bin + 1;
  return false;
}

void ModemDataEth::Retrain_() {
  CWaitCursor wait;
  BRG_ANSWER answer;
  int result = CvlBRGRestartModem(CvlBRGGetSocket(), CvlBRGGetModemIndex(), answer);
  // The wait gives the modem time to restart and is skipped when the restart was not accepted. The
  // caller's data lock stays held meanwhile.
  if (result == kBrgOk && answer.Refused == 0) Sleep(5000);
}

void ModemDataEth::TestSpectrumStart(SpectrumTestParams params) {
  TraceInOut trace("ModemDataEth::TestSpectrumStart", 1);
  int socket = CvlBRGGetSocket(), index = CvlBRGGetModemIndex();
  BRG_PARAMETER_BLOCK block;
  int result = CvlReadBRGParameterBlock(socket, index, block);
  if (result != kBrgOk || block.Refused != 0) return;
  // Saved before the test is switched on, because TestSpectrumStop has to pass it back. It is the
  // modem's own code, not an ADSLstd value; if it cannot be read, the test is not started.
  savedStandard = block.Standard;
  BRG_ANSWER answer;
  result = CvlBRGTestSpectrumOn(socket, index, answer);
  if (result != kBrgOk || answer.Refused != 0) return;
  Sleep(2000);
  // Socket and index are fetched again after the pause instead of reusing the values from before
  // the test was switched on.
  CvlBRGSetTestSignal(CvlBRGGetSocket(), CvlBRGGetModemIndex(), params.mode, params.bin, params.flag, params.value,
                      answer);
}

void ModemDataEth::TestSpectrumStop() {
  TraceInOut trace("ModemDataEth::TestSpectrumStop", 1);
  BRG_ANSWER answer;
  // The test signal is set to zeros first and given two seconds before the test itself is switched
  // off.
  CvlBRGSetTestSignal(CvlBRGGetSocket(), CvlBRGGetModemIndex(), 0, 0, 0, 0, answer);
  Sleep(2000);
  int result = CvlBRGTestSpectrumOff(CvlBRGGetSocket(), CvlBRGGetModemIndex(), savedStandard, answer);
  // The restart into the spectrum test can cost the session its socket: find the modem
  // again and switch the test off once more.
  if (result == kBrgSocketFailure) {
    Reopen();
    // Runs only if discovery succeeded, and with the socket and index of the new session; the
    // earlier ones belong to the lost one.
    if (sessionOpen) CvlBRGTestSpectrumOff(CvlBRGGetSocket(), CvlBRGGetModemIndex(), savedStandard, answer);
  }
}

void ModemDataEth::TestQuietModeOn_() {
  int socket = CvlBRGGetSocket(), index = CvlBRGGetModemIndex();
  BRG_PARAMETER_BLOCK block;
  int result = CvlReadBRGParameterBlock(socket, index, block);
  if (result != kBrgOk || block.Refused != 0) return;
  // Shares savedStandard with the spectrum test, so the test started last determines which code is
  // handed back. Without a readable standard, quiet mode is not requested.
  savedStandard = block.Standard;
  BRG_ANSWER answer;
  CvlBRGQuietModeON(socket, index, answer);
}

void ModemDataEth::TestQuietModeOff_() {
  // The lambda captures a copy of the code, so each retry sends the same standard.
  int standard = savedStandard;
  Wrapped("CvlBRGQuietModeOFF",
          [standard](int socket, int index, BRG_ANSWER& answer) { return CvlBRGQuietModeOFF(socket, index, standard, answer); });
}
