#pragma once

// The utility's USB modem in a soak run, as it runs while its window is open: the model's
// process-wide objects, the USB modem as the current modem object with its workers started
// (the superframe round every second, the training reads once the line is up),
// and the window's tick on a thread of its own, which polls the model once a second as the
// window's timer does. Every worker step goes to the driver through the control device; the
// soak counts the steps begun and ended, so that a request the driver never answers shows as a
// step that never ends, and the ticks, which stop while a worker holds the data lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "utility/core/guard.h"
#include "utility/core/modem_factory.h"
#include "utility/core/modem_usb.h"

namespace velarion::soak {

class UtilityWorkers {
 public:
  UtilityWorkers();
  // Stops the tick (as Stop), shuts the modem object down (its workers end) and takes the
  // model's objects away.
  ~UtilityWorkers();
  UtilityWorkers(const UtilityWorkers&) = delete;
  UtilityWorkers& operator=(const UtilityWorkers&) = delete;

  // The window closes: its tick ends. False when the tick did not end within `milliseconds`
  // (a poll waits for the data lock without a limit, as the window's does).
  bool Stop(DWORD milliseconds);
  // Polls the window's tick made so far.
  std::uint64_t Ticks() const { return ticks_.load(); }

  // The state the model last published.
  LinkState State() const;
  // Worker steps begun and ended so far (superframe, bins and training steps alike).
  std::uint64_t StepsBegun() const;
  std::uint64_t StepsEnded() const;

 private:
  class Modem;
  static DWORD TickThread(LPVOID self);

  ModemInstancePointer pointer_;
  Guard guard_;
  ModemFactoryLock factory_;
  ModemScanSignal scan_signal_;
  DemoModeOption demo_;
  std::shared_ptr<Modem> modem_;
  HANDLE stop_ = nullptr;
  HANDLE tick_thread_ = nullptr;
  std::atomic<std::uint64_t> ticks_{0};
};

}  // namespace velarion::soak
