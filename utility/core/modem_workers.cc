// The worker threads of a modem object, the user-interface tick and the operations that hold
// the data lock for the length of a test.

#include "platform/win32/windows.h"
#include "utility/core/modem_data.h"
#include "utility/core/support.h"

void ModemData::Startup() {
  TraceInOut trace("ModemData::Startup", 1);
  superframeThread = std::make_unique<WorkerThread>(ThreadFctSuperframe, nullptr);
  binsThread = std::make_unique<WorkerThread>(ThreadFctBins, nullptr);
}

void ModemData::Shutdown() {
  TraceInOut trace("ModemData::Shutdown", 1);
  if (!superframeThread) return;
  Guard::Instance().SetTerminate();
  HANDLE handles[3];
  DWORD count = 0;
  for (auto* thread : {&superframeThread, &binsThread, &trainingThread}) {
    if (*thread && (*thread)->Started()) handles[count++] = (*thread)->Handle();
  }
  if (count > 0) WaitForMultipleObjects(count, handles, TRUE, INFINITE);
  superframeThread.reset();
  binsThread.reset();
  trainingThread.reset();
  Guard::Instance().ResetTerminate();
}

void ModemData::GetDataTraining() {
  TraceInOut trace("ModemData::GetDataTraining", 1);
  if (trainingThread) {
    if (trainingThread->IsRunning()) return;
    trainingThread.reset();
  }
  trainingThread = std::make_unique<WorkerThread>(ThreadFctTraining, nullptr);
}

void ModemData::EnableBins(bool enable) {
  if (enable) {
    // The bins thread moves its index back to 0 under the lock; writing the index here, on
    // the user-interface thread without the lock, would race with a scan in progress.
    restartBins.store(true);
    Guard::Instance().EnableBins();
  } else {
    Guard::Instance().DisableBins();
  }
}

DWORD ModemData::ThreadFctSuperframe(LPVOID) {
  TraceInOut trace("ModemData::ThreadFctSuperframe", 1);
  for (;;) {
    if (Guard::Instance().Lock(INFINITE)) {
      std::shared_ptr<ModemData> modem = Instance();
      if (modem->identityWanted) {
        modem->identityWanted = false;
        if (modem->worker.needModemInfo && modem->GetDataModem()) modem->worker.needModemInfo = false;
      }
      const bool identity_held = !modem->worker.needModemInfo;
      modem->GetNextDataSuperframe();
      // The step resets the worker copy when the line has left Connected, which may come back
      // before the next tick looks (the demo's identity read itself draws a new state): the tick
      // must still take it for a reconnect. (The tick once read the identity itself and
      // published the state that read saw, so it saw the change come back.)
      if (identity_held && modem->worker.needModemInfo) modem->identityLost = true;
      Guard::Instance().Unlock();
    }
    Sleep(0);
    if (Guard::Instance().WaitTerminate(1000)) return 1;
  }
}

DWORD ModemData::ThreadFctBins(LPVOID) {
  TraceInOut trace("ModemData::ThreadFctBins", 1);
  for (;;) {
    if (!Guard::Instance().WaitBins()) return 1;
    DWORD delay = 3000;
    if (Guard::Instance().Lock(INFINITE)) {
      std::shared_ptr<ModemData> modem = Instance();
      if (modem->restartBins.exchange(false)) modem->binIndex = 0;
      if (Guard::Instance().IsBinsEnabled() && modem->worker.state == LinkConnected) {
        delay = modem->GetNextDataBins() ? 600000 : 100;
      }
      Guard::Instance().Unlock();
    }
    Sleep(0);
    if (Guard::Instance().WaitTerminate(delay)) return 2;
  }
}

DWORD ModemData::ThreadFctTraining(LPVOID) {
  TraceInOut trace("ModemData::ThreadFctTraining", 1);
  bool first = true;
  bool done = false;
  for (;;) {
    if (Guard::Instance().Lock(INFINITE)) {
      std::shared_ptr<ModemData> modem = Instance();
      // The counter is the lock holder's: it starts again only once the lock is taken.
      if (first) modem->trainingStep = 0;
      first = false;
      if (modem->worker.state != LinkConnected) {
        Guard::Instance().Unlock();
        return 2;
      }
      done = modem->GetNextDataTraining();
      Guard::Instance().Unlock();
    } else if (Guard::Instance().IsTestRunning()) {
      return 1;
    }
    Sleep(0);
    if (done) return 0;
    if (Guard::Instance().WaitTerminate(250)) return 3;
  }
}

void ModemData::Poll() {
  TraceInOut trace("ModemData::Poll", 1);
  // The adapters member is sampled before the lock, as the tick always did: after
  // construction only this thread touches it.
  if (published.state == LinkConnected) {
    adapters.Update();
  } else {
    adapters.SetInterface(0);
  }
  AutoLockData lock;
  if (!lock.LockMsg()) return;
  if (published.state == LinkNoModem || published.state == LinkDisconnected ||
      published.state == LinkDisconnectedOther) {
    worker.receivedCount = 0;
    worker.sentCount = 0;
    worker.pcReceiveRate = 0;
    worker.pcTransmitRate = 0;
    worker.pcReceiveRateKbps = 0;
    worker.pcTransmitRateKbps = 0;
  } else {
    if (!HasDataCounters()) {
      worker.receivedCount = adapters.received_packets;
      worker.sentCount = adapters.sent_packets;
    }
    worker.pcReceiveRate = adapters.receive_rate;
    worker.pcTransmitRate = adapters.transmit_rate;
    worker.pcReceiveRateKbps = adapters.receive_kbps;
    worker.pcTransmitRateKbps = adapters.transmit_kbps;
  }
  // A reset of the worker copy since the last tick is a state change even when the line is back
  // by now and the state reads as it did: the identity and the training values are gone.
  const bool missed_reconnect = identityLost;
  identityLost = false;
  if (worker.state != published.state || missed_reconnect) {
    // The identity is read by the superframe thread, so that the window never waits for it.
    if (worker.needModemInfo) identityWanted = true;
    if (worker.state == LinkConnected) {
      binIndex = 0;
      GetDataTraining();
    }
  }
  Publish();
}

// The test starts leave the lock held until their end operation.
void ModemData::TestSpectrumReverb() VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (!Guard::Instance().LockForTest()) return;
  worker.state = LinkTesting;
  worker.stateText = StateText(LinkTesting);
  TestSpectrumStart({2, 0, 0, 9});
}

void ModemData::TestSpectrumPilot(int bin) VEL_NO_THREAD_SAFETY_ANALYSIS {
  if (!Guard::Instance().LockForTest()) return;
  worker.state = LinkTesting;
  worker.stateText = StateText(LinkTesting);
  TestSpectrumStart({1, bin, 1, 0});
}

void ModemData::TestSpectrumEnd() {
  // A start that did not get the lock (the program was stopping) ran nothing: there is
  // nothing to stop and no mutex of this thread's to release, only the flag to clear.
  if (!Guard::Instance().TestLockHeld()) {
    Guard::Instance().EndFailedTest();
    return;
  }
  Guard::Instance().AssertHeld();
  TestSpectrumStop();
  Guard::Instance().UnlockForTest();
}

void ModemData::TestQuietModeOn() VEL_NO_THREAD_SAFETY_ANALYSIS {
  TraceInOut trace("ModemData::TestQuietModeOn", 1);
  if (!Guard::Instance().LockForTest()) return;
  TestQuietModeOn_();
}

void ModemData::TestQuietModeOff() {
  TraceInOut trace("ModemData::TestQuietModeOff", 1);
  if (!Guard::Instance().TestLockHeld()) {
    Guard::Instance().EndFailedTest();
    return;
  }
  Guard::Instance().AssertHeld();
  TestQuietModeOff_();
  Guard::Instance().UnlockForTest();
}
