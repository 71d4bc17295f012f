// The demo: what of the emulated machine is real so far, shown on a machine of its own.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/machine.h"
#include "platform/core/registry_api.h"

namespace fs = std::filesystem;
using namespace velarion::core;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  MachineOptions options;
  options.root = argc > 1 ? fs::path(argv[1]) : Machine::DefaultRoot() / "demo";
  options.clock.kind = ClockKind::Virtual;
  Machine machine(options);
  Machine::ScopedCurrent current(machine);
  auto registration = machine.clock().RegisterThread("demo");

  std::printf("Velarion demo: the emulated machine (the drivers and the utility come later)\n");
  std::printf("machine root   %s\n", machine.root().c_str());
  std::printf("Windows        %s (%u.%u.%u), system folder %s\n",
              std::string(machine.os().display_name).c_str(), machine.os().major,
              machine.os().minor, machine.os().build, std::string(machine.os().system_directory).c_str());
  std::printf("seed           %llu\n", static_cast<unsigned long long>(machine.seed()));

  // The registry: written through the Win32 calls, then read back from its file by a second
  // machine on the same root, as another process would.
  const char* key_path = "SYSTEM\\CurrentControlSet\\Services\\Class\\Net\\0000";
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG status = RegCreateKeyEx(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               &disposition);
  const char mode[] = "3";
  DWORD dmt_time = 100;
  if (status == ERROR_SUCCESS) {
    status = RegSetValueEx(key, "Rfc2364Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>(mode), sizeof mode);
  }
  if (status == ERROR_SUCCESS) {
    status = RegSetValueEx(key, "DMTTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dmt_time), sizeof dmt_time);
  }
  if (key != nullptr) RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    std::printf("registry       writing failed with error %d\n", static_cast<int>(status));
    return 1;
  }
  {
    MachineOptions again = options;
    Machine reader(again);
    Machine::ScopedCurrent reading(reader);
    char text[16] = {};
    DWORD size = sizeof text, type = 0, number = 0, number_size = sizeof number;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS ||
        RegQueryValueEx(key, "RFC2364MODE", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        RegQueryValueEx(key, "dmttime", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &number_size) != ERROR_SUCCESS) {
      std::printf("registry       reading back failed\n");
      return 1;
    }
    RegCloseKey(key);
    std::printf("registry       HKLM\\%s: Rfc2364Mode=\"%s\" DMTTime=%u, read back from %s\n", key_path, text,
                number, reader.registry_file().c_str());
  }

  // A training time-out's worth of virtual time passes in no real time at all.
  auto real_start = std::chrono::steady_clock::now();
  Event modem_ready(machine.clock(), Event::Reset::Manual, false, "modem ready");
  Clock::Thread modem = machine.clock().StartThread("modem", [&] {
    machine.clock().Sleep(45s);
    modem_ready.Set();
  });
  WaitResult ready = modem_ready.Wait(180s);
  modem.Join();
  auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - real_start);
  std::printf("virtual clock  a thread slept 45 s; the wait ended %s at %lld ms (real time %lld us)\n",
              ready.status == WaitStatus::Signaled ? "signaled" : "timed out",
              static_cast<long long>(machine.clock().Now().count() / 1000000),
              static_cast<long long>(real.count()));
  return ready.status == WaitStatus::Signaled ? 0 : 1;
}
