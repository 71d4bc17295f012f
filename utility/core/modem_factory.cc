// The one current modem object: made on first use, replaced once when the scan finds a real
// modem in place of the null one.

#include "utility/core/modem_factory.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/lock.h"
#include "utility/core/brg_discovery.h"
#include "utility/core/brg_protocol.h"
#include "utility/core/control_client.h"
#include "utility/core/modem_data_eth.h"
#include "utility/core/modem_demo.h"
#include "utility/core/modem_null.h"
#include "utility/core/modem_usb.h"
#include "utility/core/support.h"

namespace {

// Read from every thread while the scan thread may be replacing the object. A plain lock, held
// only to copy or swap the pointer: the thread sanitizer cannot see the ordering inside the
// standard library's atomic shared pointer and reported a race that no lock would show.
velarion::core::Lock g_current_lock;
std::shared_ptr<ModemData> g_current VEL_GUARDED_BY(g_current_lock);

std::shared_ptr<ModemData> LoadCurrent() {
  velarion::core::LockGuard guard(g_current_lock);
  return g_current;
}

// Returns the object that was current, so that its last reference may go outside the lock.
std::shared_ptr<ModemData> StoreCurrent(std::shared_ptr<ModemData> modem) {
  velarion::core::LockGuard guard(g_current_lock);
  g_current.swap(modem);
  return modem;
}

ModemFactoryLock* g_factory_lock = nullptr;
ModemScanSignal* g_scan_signal = nullptr;

velarion::core::Lock g_probes_lock;
ModemProbes g_probes VEL_GUARDED_BY(g_probes_lock) = RealModemProbes();

// Made and destroyed by ModemScanStartup and ModemScanShutdown, on the user-interface thread.
std::unique_ptr<WorkerThread> g_scan_thread;

ModemProbes Probes() {
  velarion::core::LockGuard guard(g_probes_lock);
  return g_probes;
}

[[noreturn]] void Missing(const char* what) {
  std::fprintf(stderr, "modem factory: no %s was built\n", what);
  std::abort();
}

// A real modem the probes find, in their order; null when there is none.
std::shared_ptr<ModemData> ProbeRealModem() {
  ModemProbes probes = Probes();
  if (probes.usbModemPresent && probes.makeUsb && probes.usbModemPresent()) return probes.makeUsb();
  if (probes.ethernetModemFound && probes.makeEthernet && probes.ethernetModemFound()) {
    if (probes.clearEthernetSession) probes.clearEthernetSession();
    return probes.makeEthernet();
  }
  return nullptr;
}

void Install(const std::shared_ptr<ModemData>& modem) {
  ModemData::SetInstance(modem);
  modem->Startup();
}

}  // namespace

ModemInstancePointer::ModemInstancePointer() { StoreCurrent(nullptr); }

ModemInstancePointer::~ModemInstancePointer() { StoreCurrent(nullptr); }

ModemFactoryLock::ModemFactoryLock() {
  InitializeCriticalSection(&section);
  g_factory_lock = this;
}

ModemFactoryLock::~ModemFactoryLock() {
  if (g_factory_lock == this) g_factory_lock = nullptr;
  DeleteCriticalSection(&section);
}

ModemFactoryLock& ModemFactoryLock::Instance() {
  if (g_factory_lock == nullptr) Missing("factory lock");
  return *g_factory_lock;
}

void ModemFactoryLock::Enter() { EnterCriticalSection(&section); }

void ModemFactoryLock::Leave() { LeaveCriticalSection(&section); }

ModemScanSignal::ModemScanSignal() { g_scan_signal = this; }

ModemScanSignal::~ModemScanSignal() {
  if (g_scan_signal == this) g_scan_signal = nullptr;
}

ModemScanSignal& ModemScanSignal::Instance() {
  if (g_scan_signal == nullptr) Missing("scan stop signal");
  return *g_scan_signal;
}

ModemProbes RealModemProbes() {
  ModemProbes probes;
  probes.usbModemPresent = [] { return CvlUsbModemPresent() != 0; };
  probes.makeUsb = []() -> std::shared_ptr<ModemData> { return std::make_shared<ModemDataUSB>(); };
  probes.ethernetModemFound = [] { return CvlBRGInitialize(); };
  probes.clearEthernetSession = [] { CvlBRGClearState(); };
  probes.makeEthernet = [] { return std::make_shared<ModemDataEth>(); };
  return probes;
}

void SetModemProbes(ModemProbes probes) {
  velarion::core::LockGuard guard(g_probes_lock);
  g_probes = std::move(probes);
}

std::shared_ptr<ModemData> ModemData::Instance() {
  if (std::shared_ptr<ModemData> current = LoadCurrent()) return current;
  ModemFactoryLock& lock = ModemFactoryLock::Instance();
  lock.Enter();
  std::shared_ptr<ModemData> current = LoadCurrent();
  if (!current) {
    DemoModeOption* demo = DemoModeOption::Instance();
    if (demo != nullptr && !demo->demoType.empty()) {
      if (demo->IsType("usb")) {
        current = std::make_shared<ModemDataDemo>(ModemTypeUSB);
      } else if (demo->IsType("eth")) {
        current = std::make_shared<ModemDataDemo>(ModemTypeEthernet);
      }
    } else {
      current = ProbeRealModem();
    }
    if (!current) current = std::make_shared<ModemDataNull>();
    Install(current);
  }
  lock.Leave();
  return current;
}

bool ModemData::Rescan() {
  TraceInOut trace("ModemData::Rescan", 1);
  if (Instance()->type != ModemTypeNone) return true;
  if (!Guard::Instance().Lock(INFINITE)) return false;
  ModemFactoryLock& lock = ModemFactoryLock::Instance();
  lock.Enter();
  std::shared_ptr<ModemData> found = ProbeRealModem();
  if (found) Install(found);
  lock.Leave();
  Guard::Instance().Unlock();
  return found != nullptr;
}

std::shared_ptr<ModemData> ModemData::Current() { return LoadCurrent(); }

void ModemData::ClearInstance() { StoreCurrent(nullptr); }

void ModemData::SetInstance(std::shared_ptr<ModemData> modem) {
  std::shared_ptr<ModemData> previous = LoadCurrent();
  if (previous) previous->Shutdown();
  // A holder of the previous object keeps it alive until it lets it go.
  StoreCurrent(std::move(modem));
}

DWORD ModemData::ThreadFctModemScan(LPVOID) {
  TraceInOut trace("ModemData::ThreadFctModemScan", 1);
  if (Rescan()) return 2;
  for (;;) {
    Sleep(0);
    if (ModemScanSignal::Instance().Wait(1000)) return 1;
    if (Rescan()) return 2;
  }
}

void ModemScanStartup() {
  TraceInOut trace("ModemScanStartup", 1);
  g_scan_thread = std::make_unique<WorkerThread>(ModemData::ThreadFctModemScan, nullptr);
}

void ModemScanShutdown() {
  TraceInOut trace("ModemScanShutdown", 1);
  if (!g_scan_thread) return;
  ModemScanSignal& signal = ModemScanSignal::Instance();
  signal.Set();
  if (g_scan_thread->Started()) WaitForSingleObject(g_scan_thread->Handle(), INFINITE);
  g_scan_thread.reset();
  signal.Reset();
}

DWORD ModemScanExitCode() { return g_scan_thread ? g_scan_thread->ExitCode() : 0; }
