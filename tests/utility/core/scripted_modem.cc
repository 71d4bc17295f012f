/*
 * Implements a modem whose answers are set by the test and whose calls are recorded, together with
 * the setup and cleanup of the model's global objects. Worker threads call the GetNextData
 * methods, which log the step, may stop at a gate, and then change the worker data. The step log
 * and the armed stop are shared between threads under lock_. To hold a worker at a known point, a
 * test calls BlockNext, WaitUntilBlocked and Release in that order.
 */
#include "tests/utility/core/scripted_modem.h"

#include "utility/ui/resources/utility_resources.h"

namespace velarion::testing {

ModemModelObjects::ModemModelObjects() {
  utility::AddUtilityResources(resources::ModuleResources(nullptr));
  // A test finds the modems it installs probes for, and no other.
  SetModemProbes({});
}

// The body runs before the members are destroyed, so the guard still exists during these calls.
ModemModelObjects::~ModemModelObjects() {
  ModemScanShutdown();
  ModemData::SetInstance(nullptr);
  SetModemProbes({});
}

// Both events are manual-reset and start unsignalled, so a signal stays set until BlockNext clears
// it. The loop maps failure codes 1 to 12 to text ids 2001 to 2012.
ScriptedModem::ScriptedModem(ModemType type)
    : ModemData(type), blocked_(CreateEvent(nullptr, TRUE, FALSE, nullptr)), gate_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
  for (int code = 1; code <= 12; ++code) failureTextIds[code] = 2000 + code;
}

ScriptedModem::~ScriptedModem() {
  CloseHandle(gate_);
  CloseHandle(blocked_);
}

// Clears both events before arming, all under lock_, so the armed step cannot pass through a gate
// left open by an earlier Release.
void ScriptedModem::BlockNext(Step step) {
  core::LockGuard guard(lock_);
  ResetEvent(blocked_);
  ResetEvent(gate_);
  block_next_ = step;
}

void ScriptedModem::WaitUntilBlocked() { WaitForSingleObject(blocked_, INFINITE); }

void ScriptedModem::Release() { SetEvent(gate_); }

void ScriptedModem::MaybeBlock(Step step) {
  {
    core::LockGuard guard(lock_);
    if (block_next_ != step) return;
    // Disarms before waiting, so one BlockNext stops one step. The lock is dropped before the
    // wait, which lets the test read the step log while the worker is held.
    block_next_ = -1;
  }
  SetEvent(blocked_);
  WaitForSingleObject(gate_, INFINITE);
}

void ScriptedModem::Record(Step step, int index) {
  core::LockGuard guard(lock_);
  steps_[step].push_back({GetTickCount(), Guard::Instance().Holder(), index});
}

// Returns a copy, so a test can walk it while workers append further steps.
std::vector<ScriptedModem::StepRecord> ScriptedModem::Steps(Step step) const {
  core::LockGuard guard(lock_);
  return steps_[step];
}

int ScriptedModem::StepCount(Step step) const {
  core::LockGuard guard(lock_);
  return static_cast<int>(steps_[step].size());
}

bool ScriptedModem::GetDataModem() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  // Counted before identityAvailable is checked, so a failed read still shows up as an attempt; a
  // refused lock does not.
  ++dataModemCalls;
  lastOperationHolder = Guard::Instance().Holder();
  if (!identityAvailable) return false;
  worker.model = "TVX274470";
  worker.productName = GetModelDisplayName(worker.model);
  return true;
}

bool ScriptedModem::TestConnection() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  ++testCalls;
  // The hook runs with the data lock still held, as in the two tests below.
  if (duringTest) duringTest("connection");
  return testConnectionResult;
}

bool ScriptedModem::TestModem() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  ++testCalls;
  if (duringTest) duringTest("modem");
  return testModemResult;
}

bool ScriptedModem::TestLine() {
  AutoLockData lock;
  if (!lock.Lock()) return false;
  ++testCalls;
  if (duringTest) duringTest("line");
  return testLineResult;
}

void ScriptedModem::TestF4Segment(int cells) {
  ++testCalls;
  loopbacks.push_back("F4 segment " + std::to_string(cells));
}

void ScriptedModem::TestF5Segment(int cells) {
  ++testCalls;
  loopbacks.push_back("F5 segment " + std::to_string(cells));
}

// The log keeps the requested count, taken before cells is overwritten. A negative script value
// means no override: with 10 requested, 8 sent and received at -1, cells becomes 8 and 8 is
// returned.
int ScriptedModem::EndToEnd(const char* flow, int& cells) {
  ++testCalls;
  loopbacks.push_back(std::string(flow) + " end-to-end " + std::to_string(cells));
  if (duringTest) duringTest("end-to-end");
  if (endToEndSent >= 0) cells = endToEndSent;
  return endToEndReceived >= 0 ? endToEndReceived.load() : cells;
}

int ScriptedModem::TestF4EndToEnd(int& cells) { return EndToEnd("F4", cells); }
int ScriptedModem::TestF5EndToEnd(int& cells) { return EndToEnd("F5", cells); }

void ScriptedModem::GetEncapsulationTypes(std::vector<EncapsulationType>& types) {
  if (encapsulations.empty()) {
    ModemData::GetEncapsulationTypes(types);
  } else {
    types = encapsulations;
  }
}

bool ScriptedModem::Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                              AutoConfig autoConfig) {
  // Logged first, so attempts that configureResult refuses are recorded too, while the worker data
  // stays unchanged.
  configureCalls.push_back({standard, vpi, vci, encapsulation, autoConfig});
  if (!configureResult) return false;
  AutoLockData lock;
  if (!lock.Lock()) return false;
  worker.configuredStd = standard;
  worker.vpi = vpi;
  worker.vci = vci;
  worker.encapsulation = encapsulation;
  worker.autoConfig = autoConfig;
  Publish();
  return true;
}

void ScriptedModem::GetDataStatus() {
  worker.state = lineState.load();
  worker.stateText = StateText(worker.state);
}

void ScriptedModem::GetNextDataSuperframe() {
  Record(Superframe, superframeStep);
  MaybeBlock(Superframe);
  // The reset comes before the status read, so the state returns within the same step while the
  // other worker values stay lost. The exchange makes this happen once per request.
  if (dropAndReturn.exchange(false)) worker.Reset();
  GetDataStatus();
  superframeStep = (superframeStep + 1) % 4;
}

bool ScriptedModem::GetNextDataTraining() {
  Record(Training, trainingStep);
  MaybeBlock(Training);
  worker.downstreamRate = 8000;
  worker.upstreamRate = 1000;
  // With trainingLength 6 the recorded indexes are 0 to 5; the sixth call returns true and rewinds
  // to 0 for the next sequence.
  if (++trainingStep >= trainingLength) {
    trainingStep = 0;
    return true;
  }
  return false;
}

bool ScriptedModem::GetNextDataBins() {
  Record(Bins, binIndex);
  MaybeBlock(Bins);
  worker.bins[binIndex] = 1;
  // The last bin is filled before the index rewinds, and true marks a completed scan.
  if (binIndex >= LastBin()) {
    binIndex = FirstBin();
    return true;
  }
  ++binIndex;
  return false;
}

void ScriptedModem::Retrain_() { ++retrains; }

void ScriptedModem::TestSpectrumStart(SpectrumTestParams params) {
  spectrumStarts.push_back(params);
  lastOperationHolder = Guard::Instance().Holder();
}

void ScriptedModem::TestSpectrumStop() { ++spectrumStops; }
void ScriptedModem::TestQuietModeOn_() { ++quietOns; }
void ScriptedModem::TestQuietModeOff_() { ++quietOffs; }

}  // namespace velarion::testing
