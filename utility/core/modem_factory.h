#pragma once

// The modem factory's process-wide objects and its probes. The program builds the objects
// among its process-wide objects, in its table's order (the instance pointer before `Guard`,
// the factory lock after it, then the scan's stop signal); a test builds them on its
// machine. Each is the process's own while it lives.

#include <functional>
#include <memory>

#include "platform/win32/windows.h"
#include "utility/core/modem_data.h"
#include "utility/core/signal.h"

// The current-instance reference. Its end releases a modem object that is still current
// (the application's stop has normally shut it down and cleared it before).
class ModemInstancePointer {
 public:
  ModemInstancePointer();
  ~ModemInstancePointer();
  ModemInstancePointer(const ModemInstancePointer&) = delete;
  ModemInstancePointer& operator=(const ModemInstancePointer&) = delete;
};

// The critical section that makes creation happen once. Lock order: the data mutex first,
// this inside it (Rescan); Instance takes only this.
class ModemFactoryLock {
 public:
  ModemFactoryLock();
  ~ModemFactoryLock();
  ModemFactoryLock(const ModemFactoryLock&) = delete;
  ModemFactoryLock& operator=(const ModemFactoryLock&) = delete;

  static ModemFactoryLock& Instance();
  void Enter();
  void Leave();

 private:
  CRITICAL_SECTION section;
};

// The scan thread's stop signal.
class ModemScanSignal : public Signal {
 public:
  ModemScanSignal();
  ~ModemScanSignal() override;
  static ModemScanSignal& Instance();
};

// How the factory looks for a real modem: the USB modem when the control device opens, else
// the Ethernet modem when discovery finds one (its session is cleared at once: the object
// opens its own). An empty member probes nothing and finds nothing.
struct ModemProbes {
  std::function<bool()> usbModemPresent;         // CvlUsbModemPresent
  std::function<bool()> ethernetModemFound;      // CvlBRGInitialize
  std::function<void()> clearEthernetSession;    // CvlBRGClearState
  std::function<std::shared_ptr<ModemData>()> makeUsb;
  std::function<std::shared_ptr<ModemData>()> makeEthernet;
};

// The probes a program starts with: the USB modem when its control device opens
// (`ModemDataUSB`), else Ethernet discovery (`ModemDataEth`).
ModemProbes RealModemProbes();
// Tests put their own probes in place (an empty set finds nothing).
void SetModemProbes(ModemProbes probes);

// The scan thread's exit code, once it ended; STILL_ACTIVE while it runs, 0 when there is none.
DWORD ModemScanExitCode();
