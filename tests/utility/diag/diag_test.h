#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/net_modules.h"
#include "platform/win32/windows.h"
#include "tests/support/pcnet_test.h"
#include "utility/diag/ip_config_capture.h"

namespace velarion::testing {

// An interface of the scripted network as the agent's ifTable gives it.
inline net::InterfaceRecord NetworkInterface(std::uint32_t index, std::uint32_t type, std::string description,
                                             std::vector<std::uint8_t> physical) {
  net::InterfaceRecord record;
  record.index = index;
  record.type = type;
  record.description = std::move(description);
  record.physical_address = std::move(physical);
  return record;
}

// The scripted network with the network's modules installed and the program in a folder of
// its own on the drive, where the capture file goes.
class DiagTest : public PcNetTest {
 protected:
  static constexpr const char* kProgram = "C:\\Program Files\\Velarion\\TVXVelarion.exe";

  void SetUp() override {
    PcNetTest::SetUp();
    Install({});
    PrepareProgramFolder();
  }
  void TearDown() override {
    win32::JoinThreads();
    win32::ResetModules();
    win32::ResetPrograms();
    win32::FailGlobalAllocAfter(std::nullopt);
    ResetCapturedIpConfig();
    PcNetTest::TearDown();
  }

  void Install(const net::NetworkSwitches& switches) {
    win32::ResetModules();
    win32::ResetPrograms();
    win32::SetProgramModule(kProgram, std::nullopt);
    net::InstallNetworkModules(switches);
  }

  // Another Windows version, before the network is scripted.
  void RebootAs(core::OsVersion os) {
    RebootWithNetwork(os);
    PrepareProgramFolder();
  }

 private:
  // The machine has been up a while: a tick count of 0 means "no reading yet" to the counters.
  void PrepareProgramFolder() {
    machine().drive().CreateDirectories("C:\\Program Files\\Velarion");
    clock().Sleep(std::chrono::seconds(60));
  }
};

// The host's own network with the network's modules installed.
class HostDiagTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    net::InstallNetworkModules();
  }
  void TearDown() override {
    win32::ResetModules();
    win32::ResetPrograms();
    net::ResetSockets();
    MachineTest::TearDown();
  }
};

}  // namespace velarion::testing
