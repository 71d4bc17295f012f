#pragma once

// For tests of the modem model and of what is built on it: the model's process-wide
// objects on a test's machine, and a scripted modem, a real `ModemData` subclass that counts
// its steps, keeps the time and the lock holder of each, can hold a step until the test lets
// it go, and answers its tests as scripted.

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "platform/core/lock.h"
#include "utility/core/modem_data.h"
#include "utility/core/modem_factory.h"

namespace velarion::testing {

// The model's process-wide objects in the program's order, with the utility's resources in
// the program's string table. The end stops the scan and shuts the current modem down before the lock goes.
class ModemModelObjects {
 public:
  ModemModelObjects();
  ~ModemModelObjects();

  ModemInstancePointer pointer;
  Guard guard;
  ModemFactoryLock factory;
  ModemScanSignal scanSignal;
  DemoModeOption demo;
};

class ScriptedModem : public ModemData {
 public:
  enum Step { Superframe, Training, Bins, StepKinds };

  struct StepRecord {
    DWORD tick;    // GetTickCount when the step ran
    DWORD holder;  // Guard::Holder during the step
    int index;     // the step counter's value: superframeStep, trainingStep or binIndex
  };

  explicit ScriptedModem(ModemType type = ModemTypeUSB);
  ~ScriptedModem() override;

  // What the status step reads from the "device".
  std::atomic<LinkState> lineState{LinkConnected};
  // Training reports its sequence complete after this many steps.
  std::atomic<int> trainingLength{4};
  std::atomic<bool> hasDataCounters{false};
  std::atomic<bool> identityAvailable{true};
  // The next superframe step finds that the line dropped and came back since the last one: it
  // resets the worker copy, as the variants' steps do once the line has left Connected.
  std::atomic<bool> dropAndReturn{false};
  std::atomic<bool> testConnectionResult{true};
  std::atomic<bool> testModemResult{true};
  std::atomic<bool> testLineResult{true};

  // The next step of this kind waits until Release (the test sees it has started with
  // WaitUntilBlocked, on the machine's clock).
  void BlockNext(Step step);
  void WaitUntilBlocked();
  void Release();

  std::vector<StepRecord> Steps(Step step) const;
  int StepCount(Step step) const;
  std::atomic<int> dataModemCalls{0};
  std::atomic<int> testCalls{0};
  std::atomic<int> retrains{0};
  std::atomic<int> lockToggles{0};
  std::vector<SpectrumTestParams> spectrumStarts;  // user-interface thread only
  std::atomic<int> spectrumStops{0};
  std::atomic<int> quietOns{0};
  std::atomic<int> quietOffs{0};
  std::atomic<DWORD> lastOperationHolder{0};
  // The end-to-end loopbacks: the cells they say they sent (-1: as asked) and received (-1:
  // all that were sent); the segment and end-to-end calls as "F4 segment 5", "F5 end-to-end 3".
  std::atomic<int> endToEndSent{-1};
  std::atomic<int> endToEndReceived{-1};
  std::vector<std::string> loopbacks;  // user-interface thread only
  // Configure's answer and the settings it was given (user-interface thread only).
  struct Settings {
    ADSLstd standard;
    int vpi;
    int vci;
    EncapsulationType encapsulation;
    AutoConfig autoConfig;
  };
  std::atomic<bool> configureResult{true};
  std::vector<Settings> configureCalls;
  // The encapsulations offered; empty: none, as the base answers.
  std::vector<EncapsulationType> encapsulations;
  // Runs inside the connection, modem and line tests and the end-to-end loopbacks (on the
  // caller's thread), with the test's name ("end-to-end" for the loopbacks).
  std::function<void(const char*)> duringTest;

  // The worker copy and the counters, for a test that holds the lock.
  Data& WorkerData() VEL_REQUIRES_DATA_LOCK { return worker; }
  int32_t& BinIndex() VEL_REQUIRES_DATA_LOCK { return binIndex; }
  int32_t& TrainingStep() VEL_REQUIRES_DATA_LOCK { return trainingStep; }
  void PublishNow() VEL_REQUIRES_DATA_LOCK { Publish(); }
  void SetFailureTextIds(std::map<int, UINT> ids) { failureTextIds = std::move(ids); }
  bool HasTrainingThread() const { return trainingThread != nullptr; }
  bool TrainingThreadRunning() const { return trainingThread && trainingThread->IsRunning(); }
  DWORD TrainingExitCode() const { return trainingThread ? trainingThread->ExitCode() : 0; }
  DWORD SuperframeExitCode() const { return superframeThread ? superframeThread->ExitCode() : 0; }
  DWORD BinsExitCode() const { return binsThread ? binsThread->ExitCode() : 0; }
  bool HasThreads() const { return superframeThread || binsThread || trainingThread; }

  bool GetDataModem() override;
  bool TestConnection() override;
  bool TestModem() override;
  bool TestLine() override;
  void TestF4Segment(int cells) override;
  void TestF5Segment(int cells) override;
  int TestF4EndToEnd(int& cells) override;
  int TestF5EndToEnd(int& cells) override;
  bool Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                 AutoConfig autoConfig) override;
  void GetEncapsulationTypes(std::vector<EncapsulationType>& types) override;
  bool HasDataCounters() override { return hasDataCounters.load(); }
  void ToggleLock() override { ++lockToggles; }
  void GetNextDataSuperframe() override VEL_REQUIRES_DATA_LOCK;
  bool GetNextDataTraining() override VEL_REQUIRES_DATA_LOCK;
  bool GetNextDataBins() override VEL_REQUIRES_DATA_LOCK;
  void GetDataStatus() override VEL_REQUIRES_DATA_LOCK;
  void Retrain_() override VEL_REQUIRES_DATA_LOCK;
  void TestSpectrumStart(SpectrumTestParams params) override VEL_REQUIRES_DATA_LOCK;
  void TestSpectrumStop() override VEL_REQUIRES_DATA_LOCK;
  void TestQuietModeOn_() override VEL_REQUIRES_DATA_LOCK;
  void TestQuietModeOff_() override VEL_REQUIRES_DATA_LOCK;

 private:
  int EndToEnd(const char* flow, int& cells);
  void Record(Step step, int index);
  void MaybeBlock(Step step);

  mutable core::Lock lock_;
  std::vector<StepRecord> steps_[StepKinds] VEL_GUARDED_BY(lock_);
  int block_next_ VEL_GUARDED_BY(lock_) = -1;
  HANDLE blocked_;  // set when a step has started to wait
  HANDLE gate_;     // set by Release
};

}  // namespace velarion::testing
