// The kernel host: one process that runs the kernel with a driver module on a machine root in
// real time, and serves the driver's devices to other processes on the machine's run/ socket.
// `--help` gives its options, the two ways it drives a module and its exit status.
//
// A driver whose entry registers a miniport through the NDIS wrapper is driven by the NDIS host
// with NDISWAN and TAPI above it, and the line's far end behind the modem; the WAN options
// (the encapsulation mode and the VC, written to the adapter's driver key, and the seed of the
// data files written to the drivers folder) are for it. Any other driver is loaded as a WDM
// driver whose AddDevice, if it has one, gets the bus's devices.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/log.h"
#include "platform/core/machine.h"
#include "platform/kernel/io/device_server.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "hosts/driver_host.h"
#include "hosts/in_process_devices.h"
#include "tools/command_line.h"
#include "tools/driver_module.h"
#include "tools/program_run.h"

namespace {

namespace core = velarion::core;
namespace kernel = velarion::kernel;

struct Options {
  std::filesystem::path root;
  std::string driver = "cvlusbaw";
  std::string loader;
  std::optional<double> seconds;
  std::string modem = "blank";
  velarion::host::WanHostOptions wan;
};

velarion::tools::CommandLine MakeCommandLine(Options* options) {
  namespace tools = velarion::tools;
  tools::CommandLine line(
      "velarion-kernel-host", "[OPTION]...",
      "Runs the kernel with a driver module on a machine root, in real time, with the simulated USB "
      "modem plugged into its USB bus, and serves the driver's devices to other processes on the "
      "socket run/kernel-devices.sock of the machine root. A driver that registers an NDIS miniport "
      "(the WAN driver) runs under the NDIS host with NDISWAN and TAPI above it and the line's far end "
      "behind the modem; any other is loaded as a WDM driver that gets the bus's devices. Once "
      "serving it prints \"ready SOCKET\" on standard output; its log goes to standard error "
      "(VELARION_LOG sets the level, info by default).",
      "It runs until SIGINT or SIGTERM, or for --seconds, then unplugs the modem and unloads the "
      "driver.\n"
      "Exit status: 0 when the driver unloaded cleanly, 1 when the verifier found a broken rule, 2 "
      "for a bad argument or when it could not start (a module that does not load, a socket that "
      "cannot be served).");
  line.Option("--root", "FOLDER", "the machine root (default: VELARION_ROOT, else $HOME/.velarion)",
              tools::Path(&options->root));
  line.Option("--driver", "MODULE",
              "the driver module: a name looked up among the built modules (cvlusbaw, the WAN driver, "
              "the default; velarion_test_driver, the test driver) or a path to a .so file",
              tools::ModuleName(&options->driver));
  line.Option("--seconds", "N", "stop after N seconds (0 to 31536000) instead of at a signal",
              tools::Seconds(0, 31536000, &options->seconds));
  line.Option("--modem", "STATE",
              "the simulated modem plugged in at the start: blank (as it leaves the factory, the "
              "default), loaded (as after its firmware download) or none",
              tools::OneOf({"blank", "loaded", "none"}, &options->modem));
  line.Option("--mode", "0-3",
              "WAN driver: the encapsulation (Rfc2364Mode): 0 PPP over ATM with LLC, 1 PPP over ATM "
              "with VC multiplexing (the default), 2 PPPoE over bridged LLC, 3 PPPoE over bridged VC "
              "multiplexing",
              tools::WholeNumber(std::uint32_t{0}, std::uint32_t{3}, &options->wan.mode));
  line.Option("--vpi", "N", "WAN driver: the VC's path, 0 to 255 (default: the driver's own, 0)",
              tools::WholeNumber(std::uint32_t{0}, std::uint32_t{255}, &options->wan.vpi));
  line.Option("--vci", "N", "WAN driver: the VC's channel, 0 to 65535 (default: the driver's own, 32)",
              tools::WholeNumber(std::uint32_t{0}, std::uint32_t{65535}, &options->wan.vci));
  line.Option("--image-seed", "N",
              "WAN driver: the seed of the synthetic DSP image and FPGA bitstream written to the "
              "drivers folder (default 1)",
              tools::Seed(&options->wan.image_seed));
  line.Flag("--device-tree",
            "keep the machine's device tree in its registry as Windows does: the USB host controller, and "
            "each device of the bus as it arrives and leaves, for the installers on the same machine root",
            [options] { options->wan.device_tree = true; });
  line.Option("--loader", "MODULE",
              "WAN driver: the firmware loader module installed beside it (a name, cvlldr, or a path); "
              "each device then goes to the driver the binding table names, the blank controller to "
              "the loader",
              tools::ModuleName(&options->loader));
  return line;
}

// Waits for SIGINT or SIGTERM, or until the time given has passed.
void WaitForEnd(const sigset_t& signals, std::optional<double> seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration<double>(seconds.value_or(0));
  for (;;) {
    timespec slice{1, 0};
    if (seconds) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      slice = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    int signal = sigtimedwait(&signals, nullptr, &slice);
    if (signal == SIGINT || signal == SIGTERM) {
      core::Log(core::LogLevel::Info, "host", "stopping on signal " + std::to_string(signal));
      return;
    }
  }
}

// Serves the devices until the end, then stops serving. False when the socket cannot be served.
bool Serve(core::Machine& machine, kernel::DeviceServer& server, const sigset_t& signals, const Options& options,
           const std::function<void()>& plug_in, const std::function<void()>& unplug) {
  std::string error;
  if (!server.Start(&error)) {
    core::Log(core::LogLevel::Error, "host", error);
    return false;
  }
  if (options.modem != "none") {
    plug_in();
    core::Log(core::LogLevel::Info, "host", "simulated USB modem plugged in (" + options.modem + ")");
  }
  std::printf("ready %s\n", server.path().c_str());
  std::fflush(stdout);
  WaitForEnd(signals, options.seconds);
  server.Stop();
  unplug();
  // The removals run as work items; let them finish before the bus goes away.
  machine.clock().Sleep(std::chrono::milliseconds(200));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  velarion::tools::CommandLine line = MakeCommandLine(&options);
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  // The modules stay mapped until the kernel that runs them is gone.
  velarion::tools::DriverModule driver, loader;
  std::string missing;
  if (!driver.Open(options.driver, &missing)) return line.Refuse("--driver: " + missing);
  if (!options.loader.empty() && !loader.Open(options.loader, &missing)) return line.Refuse("--loader: " + missing);
  options.wan.loader_entry = loader.entry();
  // The signals are taken by WaitForEnd; every thread started after this inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  core::MachineOptions machine_options;
  machine_options.root = options.root;
  machine_options.clock.kind = core::ClockKind::Real;
  int refused = 0;
  std::unique_ptr<core::Machine> opened = velarion::tools::OpenMachine(line, machine_options, &refused);
  if (opened == nullptr) return refused;
  core::Machine& machine = *opened;
  core::Machine::ScopedCurrent current(machine);
  core::Log(core::LogLevel::Info, "host", "machine root " + machine.root().string());

  int exit_status = 0;
  {
    kernel::Kernel kernel(machine);
    velarion::host::ServeDevicesInProcess();
    // A root that another host serves is refused before the driver's files and settings change.
    kernel::DeviceServer server(kernel.io(), kernel::DeviceServer::DefaultPath(machine));
    options.wan.blank_modem = options.modem != "loaded";
    std::string why;
    std::unique_ptr<velarion::host::DriverHost> host;
    if (server.Claim(&why)) host = velarion::host::LoadDriverHost(kernel, driver.name(), driver.entry(), options.wan, &why);
    if (host == nullptr) {
      core::Log(core::LogLevel::Error, "host", why);
      exit_status = 2;
    } else {
      core::Log(core::LogLevel::Info, "host", host->Description());
      bool served = Serve(machine, server, signals, options, [&] { host->PlugInModem(); },
                          [&] { host->UnplugModem(); });
      host.reset();
      exit_status = served ? 0 : 2;
    }
    auto violations = kernel.verifier().Take();
    for (const kernel::Violation& violation : violations) {
      core::Log(core::LogLevel::Error, "host", "verifier: " + violation.kind + ": " + violation.text);
    }
    if (!violations.empty() && exit_status == 0) exit_status = 1;
  }
  // Nothing of the drivers can run any more: the kernel and its executor are gone, and the
  // modules are unmapped as main returns.
  core::Log(core::LogLevel::Info, "host", "exit status " + std::to_string(exit_status));
  return exit_status;
}
