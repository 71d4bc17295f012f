#pragma once

// The world behind the installation run's statements (tools/script_run.h): the kernel of the
// run's machine with the WAN host in its installed mode (the USB bus, the simulated modem, its
// line and the far end with the PPP peer on the VC the settings page gave), made at the first
// plug, so that each device goes to the driver the installation put on the drive; and the
// run's own file and registry steps. Every step prints what it did.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/wan_host.h"
#include "sim/farend/rfc2684.h"
#include "platform/core/machine.h"
#include "platform/kernel/kernel.h"
#include "tools/driver_module.h"
#include "tools/machine_dump.h"
#include "tools/script_run.h"

namespace velarion::tools {

struct InstallWorldOptions {
  bool wan = true;
  // The VC the robot types on the settings page, which the far end's peer listens on unless
  // the script kept what was typed (typed_vpi, typed_vci).
  unsigned vpi = 8;
  unsigned vci = 35;
  // The modem is never plugged in (the injected failure).
  bool no_modem = false;
  // With a person at the pages: the plug comes on the run's own time.
  bool live = false;
  // The driver modules of this build, which the media is packed from.
  std::filesystem::path wan_driver;
  std::filesystem::path lan_driver;
  std::filesystem::path loader;
  // The programs of the media by their file there (TVXVelarion.exe, UnCV5903.exe): the build's
  // module each was packed from, which a copy of it is compared with.
  std::map<std::string, std::filesystem::path> programs;
  std::FILE* out = stdout;
};

class InstallWorld : public RunActions {
 public:
  InstallWorld(core::Machine& machine, InstallWorldOptions options);
  ~InstallWorld() override;
  InstallWorld(const InstallWorld&) = delete;
  InstallWorld& operator=(const InstallWorld&) = delete;

  ActionOutcome Plug() override;
  ActionOutcome Unplug() override;
  ActionOutcome WaitShowtime(unsigned seconds) override;
  ActionOutcome Dial(const std::string& entry) override;
  ActionOutcome Ping() override;
  ActionOutcome SetDriverValue(const std::string& name, DWORD type, const std::string& data) override;
  ActionOutcome Start(const std::string& program, const std::vector<std::string>& arguments) override;
  ActionOutcome StartAndWait(const std::string& program, const std::vector<std::string>& arguments,
                             unsigned seconds) override;
  ActionOutcome Monitor(unsigned seconds) override;
  ActionOutcome Dump(const std::string& name) override;
  ActionOutcome Copy(const std::string& from, const std::string& to) override;
  ActionOutcome Delete(const std::string& path) override;
  ActionOutcome WriteIni(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value) override;
  unsigned PlugDelay(unsigned script_ms) override;
  void SeeValues(const std::map<std::string, std::string>& values) override;

  // The debugger output since the last look, a line each.
  void PrintDebugOutput();
  // After each call: how long the plug-in page was up and how long after the plug it ended, and
  // what the settings library saved.
  void AfterCall(std::string_view export_name, double seconds);
  // The dumps the script took, by name.
  const std::map<std::string, MachineDump>& dumps() const { return dumps_; }
  // The verifier's findings, printed; true when there were none.
  bool PrintViolations();
  // Closes each program `start` left running, as the user closes it; before the run's threads are
  // joined.
  void EndPrograms();

 private:
  struct StartedProgram {
    std::string program;
    HANDLE process = nullptr;
    DWORD id = 0;
  };
  void Print(const std::string& text);
  std::optional<StartedProgram> StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                                             std::string* failure);
  // The installed file's digest beside the build module's it was packed from.
  void PrintInstalledDigest(const std::string& installed, const std::filesystem::path& module);
  // Makes the host in its installed mode at the first plug.
  void EnsureHost();
  void PrintArrivals();
  // After the settings library's export: what it left in the modem's driver key and the
  // sibling monitor's PostTcpip.
  void PrintSettings();
  // The modem's device in the machine's tree (the loaded modem's IDs), if it is there.
  std::optional<std::string> ModemDriverKey();

  core::Machine& machine_;
  InstallWorldOptions options_;
  std::unique_ptr<kernel::Kernel> kernel_;
  std::unique_ptr<host::WanHost> host_;
  // The Ethernet adapter's peer at the far end (RFC 1483, the driver's default bridged LLC).
  std::shared_ptr<sim::farend::Rfc2684Peer> lan_peer_;
  std::map<std::string, std::string> values_;
  std::map<std::string, MachineDump> dumps_;
  std::size_t arrivals_seen_ = 0;
  std::optional<core::Instant> plugged_at_;
  std::size_t debug_lines_seen_ = 0;
  // The programs `start` left running, with their process handles.
  std::vector<StartedProgram> started_;
};

}  // namespace velarion::tools
