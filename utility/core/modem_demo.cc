/*
 * Plays a USB or an Ethernet modem out of random draws and sleeps, and fills the worker copy as a
 * modem's answers would. The tests, the setup calls and GetDataModem take the data lock
 * themselves; the status and the superframe, training and bin steps rely on the caller holding it,
 * as GetDataModem does around GetDataStatus. Those steps do a little per call and keep their place
 * in superframeStep, trainingStep and binIndex. The drawn link state steers the rest: it decides
 * whether GetDataModem finds a modem and whether the superframe steps start over.
 */
#include "utility/core/modem_demo.h"

#include "platform/user/wait_cursor.h"
#include "utility/core/support.h"

namespace {

using namespace status_text;

// A random 0..2 that is not 0: two runs in three pass.
bool TwoInThree() { return RandomInRange(0, 2) != 0; }

}  // namespace

ModemDataDemo::ModemDataDemo(ModemType type) : ModemData(type) {
  TraceInOut trace(type == ModemTypeUSB ? "ModemDataDemo::ModemDataDemo(USB)" : "ModemDataDemo::ModemDataDemo(ETHERNET)",
                   1);
  // Codes 1 to 12 get the text ids 2001 to 2012. Training step 5 draws a code from 1 up to the
  // table's size, so the codes have to run from 1 without a gap.
  for (int code = 1; code <= 12; ++code) failureTextIds[code] = 2000 + code;
}

ModemDataDemo::~ModemDataDemo() { TraceInOut trace("ModemDataDemo::~ModemDataDemo", 1); }

// A running test takes precedence over the draws. Each later draw happens only when the one before
// it missed: nine of the eleven values 0 to 10 give connected, and the other 2 in 11 split into
// training (1 in 11), disconnected (1 in 22) and the last two states (1 in 44 each).
void ModemDataDemo::GetDataStatus() {
  LinkState state;
  if (Guard::Instance().IsTestRunning()) {
    state = LinkTesting;
  } else if (RandomInRange(0, 10) < 9) {
    state = LinkConnected;
  } else if (RandomInRange(0, 1) == 0) {
    state = LinkTraining;
  } else if (RandomInRange(0, 1) == 0) {
    state = LinkDisconnected;
  } else if (RandomInRange(0, 1) == 0) {
    state = LinkDisconnectedOther;
  } else {
    state = LinkNoModem;
  }
  ShowState(state);
}

bool ModemDataDemo::GetDataModem() {
  TraceInOut trace("ModemDataDemo::GetDataModem", 1);
  AutoLockData lock;
  if (!lock.Lock()) return false;
  GetDataStatus();
  // A USB modem can be read while its line is down, so only LinkNoModem hides it; an Ethernet
  // modem counts as present only when connected. A draw of LinkTraining thus fills in the USB
  // values but clears the Ethernet ones.
  bool present = type == ModemTypeUSB ? worker.state != LinkNoModem : worker.state == LinkConnected;
  if (present) {
    CWaitCursor wait;
    worker.configuredStd = StdMultiMode;
    worker.driverType = type == ModemTypeUSB ? 0 : 3;
    worker.model = type == ModemTypeUSB ? "TVX274470" : "TVX4471";
    worker.productName = GetModelDisplayName(worker.model) + " Simulator";
    worker.serialNumber = "0NACN1120001";
    worker.dspVersion = "1.00";
    worker.codeVersion = "1.00";
    worker.driverVersion = "1.00";
    worker.macAddress = "02:10:20:AC:00:4D";
    // The data lock stays held during this wait, so whoever else wants the worker copy waits too.
    Sleep(3300);
    return true;
  }
  worker.configuredStd = StdUnknown;
  worker.driverType = 3;
  worker.wideBins = false;
  worker.productName.clear();
  worker.codeVersion.clear();
  worker.driverVersion.clear();
  worker.dspVersion.clear();
  worker.serialNumber.clear();
  worker.model.clear();
  worker.macAddress.clear();
  return false;
}

void ModemDataDemo::ToggleLock() {
  AutoLockData lock;
  if (!lock.Lock()) return;
  // Flips the setting rather than setting it, so a second call undoes the first.
  worker.locked = !worker.locked;
  Publish();
}

bool ModemDataDemo::TestConnection() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  Sleep(200);
  return TwoInThree();
}

bool ModemDataDemo::TestModem() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  Sleep(500);
  return TwoInThree();
}

bool ModemDataDemo::TestLine() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  Sleep(200);
  return TwoInThree();
}

namespace {

// The loopbacks' time: 3000 ms per cell, and for end-to-end 5000 ms more.
void LoopbackTime(int cells) {
  for (int i = 0; i < cells; ++i) Sleep(3000);
  Sleep(5000);
}

}  // namespace

void ModemDataDemo::TestF4Segment(int cells) {
  AutoLockData lock;
  if (!lock.Lock()) return;
  CWaitCursor wait;
  LoopbackTime(cells);
}

void ModemDataDemo::TestF5Segment(int cells) { TestF4Segment(cells); }

// On entry cells is the count to send, on return the count said to be sent; the result is the
// count received and cannot exceed it. With 5 cells the wait is 20000 ms; a draw of 1 then leaves
// cells at 4 and the result between 0 and 4. Without the lock, cells keeps its value.
int ModemDataDemo::TestF4EndToEnd(int& cells) {
  AutoLockData lock;
  if (!lock.Lock()) return 0;
  CWaitCursor wait;
  LoopbackTime(cells);
  // Nothing is sent for a count of 0 or less, so the draw below always has a range.
  cells = std::max(0, cells - RandomInRange(0, 1));
  return RandomInRange(0, cells);
}

int ModemDataDemo::TestF5EndToEnd(int& cells) { return TestF4EndToEnd(cells); }

void ModemDataDemo::GetEncapsulationTypes(std::vector<EncapsulationType>& types) {
  // Cleared before anything can fail, so a caller that gets no lock sees an empty list and not its
  // old entries.
  types.clear();
  if (type == ModemTypeEthernet) {
    types = {LlcSnap, VcMux};
    return;
  }
  // The worker copy is the workers' too: read it under the lock.
  AutoLockData lock;
  if (!lock.Lock()) return;
  types = EncapsulationTypesForDriver(worker.driverType);
}

bool ModemDataDemo::Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                              AutoConfig autoConfig) {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  worker.configuredStd = standard;
  worker.vpi = vpi;
  worker.vci = vci;
  worker.encapsulation = encapsulation;
  worker.autoConfig = autoConfig;
  // The standard in use is unknown after a new setting until training step 2 fills it in again.
  worker.actualStd = StdUnknown;
  Publish();
  return true;
}

// Ignores the path and succeeds when a draw from 0 to 3 gives 0, one time in four. The identity
// fields are emptied whatever the draw; GetDataModem fills them again.
bool ModemDataDemo::Flash(const std::string&) {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  CWaitCursor wait;
  Sleep(3000);
  worker.productName.clear();
  worker.codeVersion.clear();
  worker.dspVersion.clear();
  worker.serialNumber.clear();
  worker.model.clear();
  worker.macAddress.clear();
  worker.wideBins = false;
  return RandomInRange(0, 3) == 0;
}

bool ModemDataDemo::HasDataCounters() { return type == ModemTypeUSB; }

// Does one of eight steps per call at 250 ms each, so a round takes 2 seconds and draws the link
// state once. While the state is not connected, each call resets the worker copy and runs step 0
// again. The counters are added to, not overwritten, so they grow from one round to the next while
// the line holds.
void ModemDataDemo::GetNextDataSuperframe() {
  TraceInOut trace("ModemDataDemo::GetNextDataSuperframe", 1);
  if (worker.state != LinkConnected) {
    // A lock is the modem's setting, not the line's: like the Ethernet modem's status, which
    // reads it back from the modem, it outlives a drop. Were it cleared here, the next unlock
    // would toggle the modem back to locked.
    bool locked = worker.locked;
    worker.Reset();
    worker.locked = locked;
    superframeStep = 0;
  }
  switch (superframeStep) {
    case 0:
      GetDataStatus();
      break;
    case 1: {
      int errors = RandomInRange(0, 5);
      worker.nearEndUncorrectedBlocks += errors;
      worker.lineQualityText = LoadText(errors != 0 || RandomInRange(0, 1) != 0 ? kGood : kBad);
      break;
    }
    case 2: worker.farEndUncorrectedBlocks += RandomInRange(0, 5); break;
    case 3: worker.nearEndCorrectedBlocks += RandomInRange(0, 5); break;
    case 4: worker.cellsReceived += RandomInRange(1000, 3000); break;
    case 5: worker.cellsSent += RandomInRange(0, 1000); break;
    case 6: worker.cellsDropped += RandomInRange(0, 5); break;
    default:
      worker.receivedCount += RandomInRange(0, 300);
      worker.sentCount += RandomInRange(0, 100);
      break;
  }
  superframeStep = (superframeStep + 1) % 8;
  Sleep(250);
}

// Fills in one value per call and returns true only on the call that ends the pass. Steps 0 to 16
// make 17 calls, about 5.1 seconds of sleep; the last one sets trainingStep back to 0 so that the
// next call begins a new pass.
bool ModemDataDemo::GetNextDataTraining() {
  TraceInOut trace("ModemDataDemo::GetNextDataTraining", 1);
  switch (trainingStep) {
    case 0: worker.downstreamRate = RandomInRange(7000, 8000); break;
    case 1: worker.upstreamRate = RandomInRange(2000, 4000); break;
    case 2: worker.actualStd = StdGdmt; break;
    case 3:
      worker.vci = 360;
      worker.vpi = 24;
      worker.autoConfig = AutoConfigNonStatic;
      break;
    case 4: worker.encapsulation = type == ModemTypeEthernet ? VcMux : VcMuxBridged; break;
    case 5:
      worker.previousFailureText = FailureText(RandomInRange(1, static_cast<int>(failureTextIds.size())));
      break;
    case 6: worker.downstreamInterleaveDepth = RandomInRange(0, 1000); break;
    case 7: worker.upstreamInterleaveDepth = RandomInRange(0, 1000); break;
    case 8:
      if (RandomInRange(0, 1) == 1) {
        worker.upstreamFast = 0;
        worker.upstreamPathText = LoadText(kInterleaved);
      } else {
        worker.upstreamFast = 1;
        worker.upstreamPathText = LoadText(kFastData);
      }
      break;
    case 9: worker.downstreamFast = RandomInRange(0, 1) == 0 ? 1 : 0; break;
    case 10: worker.snrMargin = RandomInRange(10, 80); break;
    case 11: worker.nearEndAttenuation = RandomInRange(2, 20); break;
    case 12: worker.farEndAttenuation = RandomInRange(15, 25); break;
    case 13: worker.nearEndCorrectedBlocks += RandomInRange(0, 5); break;
    case 14: worker.coVendorId = "10"; break;
    case 15: worker.framing = RandomInRange(0, 3); break;
    default: worker.trellisText = LoadText(RandomInRange(0, 1) == 1 ? kOn : kOff); break;
  }
  Sleep(300);
  if (trainingStep >= 16) {
    trainingStep = 0;
    return true;
  }
  ++trainingStep;
  return false;
}

bool ModemDataDemo::GetNextDataBins() {
  int bin = binIndex;
  worker.bins[bin] = RandomInRange(0, 15);
  bool upstream = false;
  // Called only to learn the bin's direction; the tone it returns is not needed. An upstream bin
  // carries bits alone, so its other two values are zeroed, while a downstream bin gets an SNR of
  // 10 to 60.
  BinToTone(bin, upstream);
  if (upstream) {
    worker.binSnr[bin] = 0;
    worker.binGain[bin] = 0;
  } else {
    worker.binSnr[bin] = RandomInRange(0, 50) + 10;
    worker.binGain[bin] = RandomInRange(0, 40);
  }
  Sleep(500);
  if (bin >= LastBin()) {
    binIndex = FirstBin();
    return true;
  }
  binIndex = bin + 1;
  return false;
}

// Only the time passes; the link state changes with the next GetDataStatus.
void ModemDataDemo::Retrain_() {
  CWaitCursor wait;
  Sleep(2000);
}

void ModemDataDemo::TestSpectrumStart(SpectrumTestParams) {}
void ModemDataDemo::TestSpectrumStop() {}
void ModemDataDemo::TestQuietModeOn_() {}
void ModemDataDemo::TestQuietModeOff_() {}
