/*
 * Reads and drives a USB modem through the control client's Cvl calls and turns their raw numbers
 * into the worker copy's fields. Nearly every call goes through Retried, which waits out a busy
 * driver; the tone reads are the exception. GetDataModem identifies the modem, then the training,
 * bin and superframe steps each fetch a little per call and remember their place between calls.
 * Training comes before the counters in effect, because the path flags it stores choose which cell
 * counters the superframe steps read. The step methods take no lock themselves, whereas the tests,
 * Configure and GetDataModem do.
 */
#include "utility/core/modem_usb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core/byte_order.h"
#include "platform/user/wait_cursor.h"
#include "utility/core/cmv_engine.h"
#include "utility/core/cmv_file_editor.h"
#include "utility/core/control_client.h"
#include "utility/core/driver_config.h"
#include "utility/core/support.h"

namespace {

using namespace status_text;

// A driver that stays busy costs 5 pauses of 100 ms, so half a second on top of the calls
// themselves.
constexpr int kBusyCalls = 5;
constexpr DWORD kBusyPauseMs = 100;
constexpr DWORD kLoopbackCellMs = 3000;
constexpr DWORD kEndToEndSettleMs = 5000;

// Calls a device operation again while the driver is busy with another user CMV: five calls at
// most, each busy answer followed by a pause (the fifth too). True when the last call
// succeeded. The operation's name only tells the calls apart when reading the code.
template <class Reader, class... Out>
bool Retried(const char* /*operation*/, Reader reader, Out... out) {
  // Arguments are copied for each call, but they are mostly pointers, so every attempt writes into
  // the same variables of the caller. An answer other than busy ends the loop, which means that a
  // real failure is not tried again.
  int result = kCvlDriverBusy;
  for (int call = 0; call < kBusyCalls; ++call) {
    result = reader(out...);
    if (result != kCvlDriverBusy) break;
    Sleep(kBusyPauseMs);
  }
  return result == kCvlSuccess;
}

std::string Upper(std::string text) {
  // The lambda takes an unsigned char because toupper is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The EEPROM's text up to its first NUL, or its first stop character.
std::string EepromText(const BYTE* bytes, std::size_t length, bool stopAtBlank) {
  // The length bound ends a field that fills all its bytes and has no NUL. With stopAtBlank, "AB
  // C" gives "AB"; without it the blank and the rest stay.
  std::string text;
  for (std::size_t i = 0; i < length && bytes[i] != 0 && !(stopAtBlank && bytes[i] == ' '); ++i) {
    text += static_cast<char>(bytes[i]);
  }
  return text;
}

// Cuts toward zero, so 7.9 gives 7 and -7.9 gives -7; the bins use floor instead.
int32_t Truncated(float value) { return static_cast<int32_t>(value); }

}  // namespace

ModemDataUSB::ModemDataUSB() : ModemData(ModemTypeUSB) {
  TraceInOut trace("ModemDataUSB::ModemDataUSB", 1);
  // Failure codes 1 to 12 get the text ids 2001 to 2012.
  for (int code = 1; code <= 12; ++code) failureTextIds[code] = 2000 + code;
}

ModemDataUSB::~ModemDataUSB() { TraceInOut trace("ModemDataUSB::~ModemDataUSB", 1); }

// Serves both the status call and the state field of the superframe block. Value 3 and those above
// 4 become LinkDisconnectedOther. LinkNoModem is not among the results: the callers use it for a
// read that failed.
LinkState ModemDataUSB::LinkStateFromModem(DWORD value) {
  switch (value) {
    case 0: return LinkDisconnected;
    case 1: return LinkTraining;
    case 2: return LinkConnected;
    case 4: return LinkTesting;
    default: return LinkDisconnectedOther;
  }
}

// The driver's mode is the index into the table, so the order of the entries matters and has to
// agree with DriverEncapsulation: mode 4 gives LlcSnapPppoa, which maps back to 4. Mode 8 and
// above give unknown.
ModemData::EncapsulationType ModemDataUSB::EncapsulationFromDriver(DWORD mode) {
  static constexpr EncapsulationType kTypes[] = {LlcSnapBridged, VcMuxBridged, LlcSnapRouted, VcMuxRouted,
                                                 LlcSnapPppoa,   VcMuxPppoa,   LlcSnapPppoe,  VcMuxPppoe};
  return mode < std::size(kTypes) ? kTypes[mode] : EncapsulationUnknown;
}

// A type without a case of its own is sent as 0, the same as LlcSnapBridged, so reading the mode
// back does not always return the type that was written.
DWORD ModemDataUSB::DriverEncapsulation(EncapsulationType type) {
  switch (type) {
    case LlcSnapBridged: return 0;
    case VcMuxBridged: return 1;
    case LlcSnapRouted: return 2;
    case VcMuxRouted: return 3;
    case LlcSnapPppoe: return 6;
    case VcMuxPppoe: return 7;
    case LlcSnapPppoa: return 4;
    case VcMuxPppoa: return 5;
    default: return 0;
  }
}

// Modes 0 to 3 pass through; others give -1, the value training step 16 also stores for a failed
// read.
int32_t ModemDataUSB::FramingFromModem(DWORD value) { return value <= 3 ? static_cast<int32_t>(value) : -1; }

// StdUnknown has no case either, so it asks the driver for multi-mode.
DWORD ModemDataUSB::DriverStandard(ADSLstd standard) {
  switch (standard) {
    case StdAnsiT1413: return 2;
    case StdGdmt: return 17;
    case StdGlite: return 33;
    default: return 0;  // multi-mode
  }
}

// A status that cannot be read, whether the driver stayed busy or the call failed, is shown as no
// modem.
void ModemDataUSB::GetDataStatus() {
  DWORD status = 0;
  ShowState(Retried("CvlReadLinkStatus", CvlReadLinkStatus, &status) ? LinkStateFromModem(status) : LinkNoModem);
}

// Holds the data lock over the whole sequence, and reads the link state first because without a
// modem the other calls have nothing to ask. A failed standard, driver type, EEPROM or code
// variant read resets its own field and returns false at once, leaving the later fields as they
// were. The DSP version and the MAC address are optional: a failure empties the field and the
// result is still true.
bool ModemDataUSB::GetDataModem() {
  TraceInOut trace("ModemDataUSB::GetDataModem", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  GetDataStatus();
  if (worker.state == LinkNoModem) {
    worker.configuredStd = StdUnknown;
    worker.driverType = 3;
    worker.wideBins = false;
    worker.productName.clear();
    worker.serialNumber.clear();
    worker.model.clear();
    worker.driverVersion.clear();
    worker.dspVersion.clear();
    worker.macAddress.clear();
    return false;
  }
  CWaitCursor wait;
  DWORD value = 0;
  if (!Retried("CvlReadUserSelectedAdslStandard", CvlReadUserSelectedAdslStandard, &value)) {
    worker.configuredStd = StdUnknown;
    return false;
  }
  worker.configuredStd = AdslStdFromDriver(static_cast<int>(value));
  if (!Retried("CvlReadDriverType", CvlReadDriverType, &value)) {
    worker.driverType = 3;
    return false;
  }
  // 3 stands for an unknown driver type, whether the driver gave a number above 2 or no answer.
  worker.driverType = value <= 2 ? static_cast<int32_t>(value) : 3;
  // One read covers two fields of 12 bytes: the serial number, then the model, which ends at the
  // first blank. The model has to be known before the product name can be looked up.
  BYTE eeprom[24] = {};
  if (!Retried("CvlReadEeprom", CvlReadEeprom, static_cast<WORD>(96), static_cast<WORD>(24), eeprom)) {
    worker.serialNumber.clear();
    worker.model.clear();
    return false;
  }
  worker.serialNumber = Upper(EepromText(eeprom, 12, false));
  worker.model = Upper(EepromText(eeprom + 12, 12, true));
  worker.productName = GetModelDisplayName(worker.model);
  if (!Retried("CvlReadCodeVariant", CvlReadCodeVariant, &value)) {
    worker.wideBins = false;
    return false;
  }
  // Chooses the tone call in GetNextDataBins.
  worker.wideBins = value == 2;
  worker.driverVersion = CvlGetVersionString(201);
  // The DSP's version is read by a CMV, so it goes through the wrapper as well: nothing between
  // it and the standard's CMV takes time, and the driver completes a CMV a moment before its
  // poll has left the user state, answering busy in between (the version would show empty).
  DWORD dsp = 0;
  worker.dspVersion = Retried("CvlReadDspCodeVersion", CvlReadDspCodeVersion, &dsp)
                          ? Upper(velarion::utility::VersionWordText(dsp))
                          : std::string();
  BYTE address[kCvlMacAddressBytes] = {};
  std::string text;
  if (Retried("CvlReadMacAddress", CvlReadMacAddress, address, &text)) {
    worker.macAddress = Upper(text);
  } else {
    worker.macAddress.clear();
  }
  return true;
}

// Passes whenever the device answers, whatever the status says; TestLine makes the same call but
// also wants the value 2, which is connected.
bool ModemDataUSB::TestConnection() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  DWORD status = 0;
  return Retried("CvlReadLinkStatus", CvlReadLinkStatus, &status);
}

bool ModemDataUSB::TestModem() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  // Starts as failed, so that only a self test that ran and wrote 0 passes.
  DWORD failed = 1;
  return Retried("CvlModemSelfTest", CvlModemSelfTest, &failed) && failed == 0;
}

bool ModemDataUSB::TestLine() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  DWORD status = 0;
  return Retried("CvlReadLinkStatus", CvlReadLinkStatus, &status) && status == 2;
}

// Sends the cells one at a time, 3 seconds apart, with the data lock held throughout: 5 cells take
// at least 15 seconds. The method reports no result, so a cell that could not be sent does not
// stop the others.
void ModemDataUSB::Segment(int cells, int (*send)()) {
  AutoLockData lock;
  if (!lock.Lock()) return;
  CWaitCursor wait;
  for (int cell = 0; cell < cells; ++cell) {
    Retried("CvlSendSegmentLoopback", send);
    Sleep(kLoopbackCellMs);
  }
}

void ModemDataUSB::TestF4Segment(int cells) { Segment(cells, CvlSendF4SegmentLoopback); }

void ModemDataUSB::TestF5Segment(int cells) { Segment(cells, CvlSendF5SegmentLoopback); }

// The counters are reset before the first cell so that they cover this run alone, and read only
// after the settling time so that late replies still count. On success cells changes from the
// count asked for to the count the driver says it sent, and the result is the count received. If
// the lock or the final read fails, the result is 0 and cells is unchanged.
int ModemDataUSB::EndToEnd(int& cells, int (*send)(), std::size_t sentAt, std::size_t receivedAt) {
  AutoLockData lock;
  if (!lock.Lock()) return 0;
  Retried("CvlResetOAMCounters", CvlResetOAMCounters);
  for (int cell = 0; cell < cells; ++cell) {
    Retried("CvlSendEndToEndLoopback", send);
    Sleep(kLoopbackCellMs);
  }
  Sleep(kEndToEndSettleMs);
  CVL_OAM_COUNTERS counters{};
  if (!Retried("CvlReadOAMCounters", CvlReadOAMCounters, &counters)) return 0;
  // The positions are byte offsets into an array of 4-byte words: offset 8 would be word 2.
  cells = static_cast<int>(counters.Words[sentAt / 4]);
  return static_cast<int>(counters.Words[receivedAt / 4]);
}

int ModemDataUSB::TestF4EndToEnd(int& cells) {
  return EndToEnd(cells, CvlSendF4EndToEndLoopback, kCvlOamF4EndToEndSent, kCvlOamF4EndToEndReceived);
}

int ModemDataUSB::TestF5EndToEnd(int& cells) {
  return EndToEnd(cells, CvlSendF5EndToEndLoopback, kCvlOamF5EndToEndSent, kCvlOamF5EndToEndReceived);
}

void ModemDataUSB::GetEncapsulationTypes(std::vector<EncapsulationType>& types) {
  types.clear();
  // The driver type lives in the worker copy, which is the workers' as well.
  AutoLockData lock;
  if (!lock.Lock()) return;
  types = EncapsulationTypesForDriver(worker.driverType);
}

bool ModemDataUSB::Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation, AutoConfig) {
  TraceInOut trace("ModemDataUSB::Configure", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  // Every step runs, so that a failed one does not keep the others from the driver; the new
  // settings are shown only when all of them were taken.
  bool taken = Retried("CvlWriteUserSelectedAdslStandard", CvlWriteUserSelectedAdslStandard, DriverStandard(standard));
  taken &= Retried("CvlWriteATMVPIVCI", CvlWriteATMVPIVCI, static_cast<DWORD>(vpi), static_cast<DWORD>(vci));
  taken &= Retried("CvlWriteEncapsulationType", CvlWriteEncapsulationType, DriverEncapsulation(encapsulation));
  taken &= Retried("CvlSendVendorRequest18", CvlSendVendorRequest18);
  if (!taken) return false;
  worker.configuredStd = standard;
  // The standard in use is unknown until training step 3 reads it again.
  worker.actualStd = StdUnknown;
  worker.vci = vci;
  worker.vpi = vpi;
  worker.encapsulation = encapsulation;
  Publish();
  return true;
}

bool ModemDataUSB::HasDataCounters() { return true; }

// Makes one of five reads per call. A failed read sends the next call back to step 0, which checks
// the link before more counters are asked for. While the link is not connected, each call resets
// the worker copy and repeats step 0, so the other counters are read only on a connected line.
void ModemDataUSB::GetNextDataSuperframe() {
  if (worker.state != LinkConnected) {
    worker.Reset();
    superframeStep = 0;
  }
  bool read = false;
  switch (superframeStep) {
    case 0: {
      CVL_SM_CMV_BLOCK block{};
      read = Retried("CvlGetDriverSMCMV", CvlGetDriverSMCMV, &block);
      LinkState state = LinkNoModem;
      if (read) {
        // The state is in bits 8 to 11 of the word: 0x0200 gives 2, connected.
        state = LinkStateFromModem((block.Words[20] >> 8) & 0xF);
        int32_t uncorrected = static_cast<int32_t>(block.Words[10]);
        // The comparison needs the previous count, so it comes before the new one is stored. When
        // the count has not moved, the quality text stays as it was.
        if (uncorrected != worker.nearEndUncorrectedBlocks) {
          worker.lineQualityText = LoadText((block.Words[0] & (0x30 | 0xC00)) != 0 ? kBad : kGood);
        }
        worker.nearEndUncorrectedBlocks = uncorrected;
        worker.farEndUncorrectedBlocks = static_cast<int32_t>(block.Words[9]);
        // Fast and interleaved paths have separate counters; the flag from training step 10 picks
        // the one in use, here and for the received cells in step 3. Training step 9 does the same
        // for the sent cells.
        worker.cellsDropped = static_cast<int32_t>(worker.downstreamFast ? block.Words[5] : block.Words[1]);
      } else {
        worker.nearEndUncorrectedBlocks = 0;
        worker.lineQualityText.clear();
        worker.farEndUncorrectedBlocks = 0;
        worker.cellsDropped = 0;
      }
      ShowState(state);
      break;
    }
    case 1: {
      BYTE stats[kCvlStatisticsBytes] = {};
      read = Retried("CvlGetDriverStats", CvlGetDriverStats, stats);
      worker.receivedCount = read ? velarion::core::LoadLe32(stats + 20) : 0;
      worker.sentCount = read ? velarion::core::LoadLe32(stats + 16) : 0;
      break;
    }
    case 2: {
      DWORD blocks = 0;
      read = Retried("CvlReadNearEndCorrectedBlocks", CvlReadNearEndCorrectedBlocks, &blocks);
      worker.nearEndCorrectedBlocks = read ? static_cast<int32_t>(blocks) : 0;
      break;
    }
    case 3: {
      DWORD cells = 0;
      read = worker.downstreamFast ? Retried("CvlReadFastReceivedCells", CvlReadFastReceivedCells, &cells)
                                   : Retried("CvlReadInterleavedReceivedCells", CvlReadInterleavedReceivedCells, &cells);
      worker.cellsReceived = read ? static_cast<int32_t>(cells) : 0;
      break;
    }
    case 4: {
      DWORD cells = 0;
      read = worker.upstreamFast
                 ? Retried("CvlReadFastTransmittedCells", CvlReadFastTransmittedCells, &cells)
                 : Retried("CvlReadInterleavedTransmittedCells", CvlReadInterleavedTransmittedCells, &cells);
      worker.cellsSent = read ? static_cast<int32_t>(cells) : 0;
      break;
    }
    default: break;
  }
  superframeStep = read ? (superframeStep + 1) % 5 : 0;
}

// Reads one value per call, 18 calls to a pass, and returns true on the last. A failed read stores
// a neutral value and the pass moves on, so one bad answer neither stops it nor leaves an old
// value on show.
bool ModemDataUSB::GetNextDataTraining() {
  TraceInOut trace("ModemDataUSB::GetNextDataTraining", 1);
  DWORD value = 0;
  float real = 0;
  switch (trainingStep) {
    case 0:
      worker.downstreamRate = Retried("CvlReadReceiveLineRate", CvlReadReceiveLineRate, &value) ? static_cast<int32_t>(value) : 0;
      break;
    case 1:
      worker.upstreamRate = Retried("CvlReadTransmitLineRate", CvlReadTransmitLineRate, &value) ? static_cast<int32_t>(value) : 0;
      break;
    case 2:
      worker.previousFailureText = Retried("CvlReadModemLastFailedStatus", CvlReadModemLastFailedStatus, &value)
                                       ? FailureText(static_cast<int>(value))
                                       : std::string();
      break;
    case 3:
      worker.actualStd = Retried("CvlReadADSLStandard", CvlReadADSLStandard, &value) ? AdslStdFromMode(static_cast<int>(value))
                                                                                     : StdUnknown;
      break;
    // A failure is stored as -1 because 0 is a possible VCI or VPI.
    case 4: worker.vci = Retried("CvlReadATMVCI", CvlReadATMVCI, &value) ? static_cast<int32_t>(value) : -1; break;
    case 5: worker.vpi = Retried("CvlReadATMVPI", CvlReadATMVPI, &value) ? static_cast<int32_t>(value) : -1; break;
    case 6:
      worker.encapsulation = Retried("CvlReadEncapsulationType", CvlReadEncapsulationType, &value)
                                 ? EncapsulationFromDriver(value)
                                 : EncapsulationUnknown;
      break;
    case 7:
      worker.downstreamInterleaveDepth =
          Retried("CvlReadDSInterleaveDepth", CvlReadDSInterleaveDepth, &value) ? static_cast<int32_t>(value) : 0;
      break;
    case 8:
      worker.upstreamInterleaveDepth =
          Retried("CvlReadUSInterleaveDepth", CvlReadUSInterleaveDepth, &value) ? static_cast<int32_t>(value) : 0;
      break;
    case 9:
      if (!Retried("CvlReadUSConnectionType", CvlReadUSConnectionType, &value)) {
        worker.upstreamFast = 0;
        worker.upstreamPathText.clear();
      } else if (value == 0) {
        worker.upstreamFast = 0;
        worker.upstreamPathText = LoadText(kInterleaved);
      } else {
        worker.upstreamFast = 1;
        worker.upstreamPathText = LoadText(kFastData);
      }
      break;
    case 10:
      worker.downstreamFast = Retried("CvlReadDSConnectionType", CvlReadDSConnectionType, &value) && value != 0 ? 1 : 0;
      break;
    case 11:
      worker.snrMargin = Retried("CvlReadNearEndSNRMargin", CvlReadNearEndSNRMargin, &real) ? Truncated(real) : 0;
      break;
    case 12:
      worker.nearEndAttenuation = Retried("CvlReadNearEndAttenuation", CvlReadNearEndAttenuation, &real) ? Truncated(real) : 0;
      break;
    case 13:
      worker.farEndAttenuation = Retried("CvlReadFarEndAttenuation", CvlReadFarEndAttenuation, &real) ? Truncated(real) : 0;
      break;
    // Reads nothing, but still takes up one call of the pass.
    case 14: break;
    case 15:
      if (Retried("CvlReadCOVendorID_Auto", CvlReadCOVendorID_Auto, &value)) {
        // The text needs 11 bytes with its NUL: 0x and eight digits, so 181 becomes 0x000000B5.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
        worker.coVendorId = text;
      } else {
        worker.coVendorId.clear();
      }
      break;
    case 16:
      worker.framing = Retried("CvlReadFramingMode", CvlReadFramingMode, &value) ? FramingFromModem(value) : -1;
      break;
    case 17:
      if (Retried("CvlReadTrellisEncoding", CvlReadTrellisEncoding, &value)) {
        worker.trellisText = LoadText(value == 1 ? kOn : kOff);
      } else {
        worker.trellisText.clear();
      }
      // Returns here, past the increment below, so that the next pass begins at step 0.
      trainingStep = 0;
      return true;
    default: break;
  }
  ++trainingStep;
  return false;
}

// Reads one bin per call and returns true after the last, with binIndex back at the first. Each
// tone is asked for once, without Retried; a failure of any kind is stored as zeros and the pass
// goes on to the next bin.
bool ModemDataUSB::GetNextDataBins() {
  int bin = binIndex;
  bool upstream = false;
  int tone = BinToTone(bin, upstream);
  DWORD bits = 0;
  // The upstream call fills in only the bits, so these zeros are what an upstream bin stores.
  float snr = 0, gain = 0;
  int result;
  if (worker.wideBins) {
    result = CvlReadDownstreamToneWide(tone, &bits, &snr, &gain);
  } else if (upstream) {
    result = CvlReadUpstreamTone(tone, &bits);
  } else {
    result = CvlReadDownstreamTone(tone, &bits, &snr, &gain);
  }
  if (result != kCvlSuccess) {
    bits = 0;
    snr = 0;
    gain = 0;
  }
  worker.bins[bin] = static_cast<int32_t>(bits);
  worker.binSnr[bin] = static_cast<int32_t>(std::floor(snr));
  // The gain is kept in tenths, rounded to the nearest: 1.26 becomes 12.6, plus 0.5 is 13.1,
  // stored as 13. The SNR above is only rounded down.
  worker.binGain[bin] = static_cast<int32_t>(std::floor(gain * 10 + 0.5f));
  if (bin == LastBin()) {
    binIndex = FirstBin();
    return true;
  }
  binIndex = bin + 1;
  return false;
}

void ModemDataUSB::Retrain_() { Retried("CvlRestartLink", CvlRestartLink); }

// Enters the spectrum test first and then sets the signal; TestSpectrumStop goes the other way,
// zeroing the signal before it leaves the test.
void ModemDataUSB::TestSpectrumStart(SpectrumTestParams params) {
  Retried("CvlTestSpectrumStart", CvlTestSpectrumStart);
  Retried("CvlWriteTestSignal", CvlWriteTestSignal, params.mode, params.bin, params.flag, params.value);
}

void ModemDataUSB::TestSpectrumStop() {
  Retried("CvlWriteTestSignal", CvlWriteTestSignal, 0, 0, 0, 0);
  Retried("CvlTestSpectrumStop", CvlTestSpectrumStop);
}

// Retrains only if the driver accepted quiet mode, so a refused request leaves the link alone.
void ModemDataUSB::TestQuietModeOn_() {
  if (Retried("CvlQuietModeOn", CvlQuietModeOn)) Retrain_();
}

// Retrains whatever the driver answered, so that the link is brought up again in either case.
void ModemDataUSB::TestQuietModeOff_() {
  Retried("CvlQuietModeOff", CvlQuietModeOff);
  Retrain_();
}
