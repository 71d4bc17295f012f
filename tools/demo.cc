// The demo: the WAN driver in the kernel, on a fresh machine, against the simulated modem and
// the line's far end, in real time. `--help` says what it does and takes.
//
// The kernel runs in this process, which exports it to the driver module as the kernel host
// does. Without --root the machine lives in a temporary folder that is removed at the end, also
// when a signal (SIGINT, SIGTERM, SIGHUP) or a closed output ends the run early.

#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"
#include "tools/command_line.h"
#include "tools/driver_module.h"
#include "hosts/lan_demo.h"
#include "tools/program_run.h"
#include "hosts/wan_demo.h"
#include "hosts/wan_host.h"

namespace {

namespace core = velarion::core;
namespace kernel = velarion::kernel;
namespace host = velarion::host;
namespace tools = velarion::tools;

struct Options {
  std::uint32_t mode = 1;
  double seconds = 5;
  std::filesystem::path root;
  std::string driver = "cvlusbaw";
  std::string loader;
  std::string ethernet_driver = "cvlusbae";
  std::string ethernet_clock = "virtual";
};

tools::CommandLine MakeCommandLine(Options* options) {
  tools::CommandLine line(
      "velarion-demo", "[OPTION]...",
      "Plugs a blank simulated USB modem into a fresh emulated PC running the WAN driver, follows the "
      "firmware download, the DSP boot and the line's training to showtime, makes a call, carries PPP "
      "both ways for a while, comparing every frame with what was sent, drops the call and prints a "
      "summary; then loads the Ethernet-adapter driver with a modem already loaded in each of its four "
      "encapsulations in turn and pings across both ways. Every figure comes from the driver's answers or the "
      "simulator's records. It runs in real time: about 10 s before the call, plus 4 s in the PPPoE modes, "
      "and under a second for the Ethernet adapter, whose machine runs on its own virtual clock.",
      "The platform's own log (VELARION_LOG, warning unless set) goes to standard error; VELARION_SEED "
      "replays a run's seed.\n"
      "Exit status: 0 when every step passed and the driver broke no rule, 1 when a step failed (the "
      "summary names it), 2 for a bad argument or a driver that does not load, 128 + the signal when "
      "a signal stopped it (130 for Ctrl-C), 141 when its output was closed.");
  line.Option("--mode", "0-3",
              "the encapsulation (the driver's Rfc2364Mode): 0 PPP over ATM with LLC, 1 PPP over ATM "
              "with VC multiplexing (the default), 2 PPPoE over bridged LLC, 3 PPPoE over bridged VC "
              "multiplexing",
              tools::WholeNumber(std::uint32_t{0}, std::uint32_t{3}, &options->mode));
  line.Option("--seconds", "N",
              "how long the call carries data, 0 to 3600 seconds (default 5); one frame goes each way "
              "every 250 ms, and at least one each way, so 0 gives the shortest whole run",
              tools::Seconds(0, 3600, &options->seconds));
  line.Option("--root", "FOLDER",
              "the machine root to use and keep (made when missing) instead of a temporary one",
              tools::Path(&options->root));
  line.Option("--driver", "MODULE",
              "the WAN driver module: a name looked up among the built modules (default cvlusbaw) or "
              "a path to a .so file",
              tools::ModuleName(&options->driver));
  line.Option("--loader", "MODULE",
              "install the firmware loader module beside the WAN driver, to program the blank modem in "
              "its place: a name (cvlldr, the one built with the demo) or a path to a .so file; without "
              "it the WAN driver programs the modem itself",
              tools::ModuleName(&options->loader));
  line.Option("--ethernet-driver", "MODULE",
              "the Ethernet-adapter driver module: a name (default cvlusbae) or a path to a .so file",
              tools::ModuleName(&options->ethernet_driver));
  line.Option("--ethernet-clock", "virtual|real",
              "the clock of the Ethernet adapter's machine: its own virtual clock (the default; the four "
              "bring-ups take well under a second) or the wall clock (about 22 s)",
              tools::OneOf({"virtual", "real"}, &options->ethernet_clock));
  return line;
}

core::MachineOptions MachineOptionsFor(const std::filesystem::path& root, core::ClockKind clock) {
  core::MachineOptions options;
  options.root = root;
  options.clock.kind = clock;
  return options;
}

// The verifier's findings, printed; true when there were none.
bool PrintViolations(kernel::Kernel& kernel, const std::function<void(const std::string&)>& print) {
  std::vector<kernel::Violation> violations = kernel.verifier().Take();
  for (const kernel::Violation& violation : violations) {
    print("verifier: " + violation.kind + ": " + violation.text);
  }
  return violations.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  tools::CommandLine line = MakeCommandLine(&options);
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  // The modules stay mapped until the kernel that runs them is gone.
  tools::DriverModule driver, loader, ethernet_driver;
  std::string why;
  if (!driver.Open(options.driver, &why)) return line.Refuse("--driver: " + why);
  if (!ethernet_driver.Open(options.ethernet_driver, &why)) return line.Refuse("--ethernet-driver: " + why);
  if (!options.loader.empty() && !loader.Open(options.loader, &why)) return line.Refuse("--loader: " + why);
  // The platform's own log is for finding faults; the demo prints its own lines.
  setenv("VELARION_LOG", "warning", 0);

  // Before any thread starts, so that every thread inherits the mask.
  tools::SignalWatch watch;
  // A closed output shows as a failed write, which ends the run like a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> output_closed{false};

  tools::MachineFolder folder(options.root, "velarion-demo");
  if (folder.path().empty()) return line.Refuse("cannot make a temporary folder for the machine");
  if (folder.owned()) watch.RemoveOnSecond(folder.path());

  auto print = [&output_closed](const std::string& text) {
    if (output_closed) return;
    if (std::printf("%s\n", text.c_str()) < 0 || std::fflush(stdout) != 0) output_closed = true;
  };
  auto stop = [&] { return watch.signal() != 0 || output_closed; };
  int status = 0;
  {
    std::unique_ptr<core::Machine> opened =
        tools::OpenMachine(line, MachineOptionsFor(folder.path(), core::ClockKind::Real), &status);
    if (opened == nullptr) return status;
    core::Machine& machine = *opened;
    core::Machine::ScopedCurrent current(machine);
    print("Velarion demo: the WAN driver " + driver.path().filename().string() +
          (options.loader.empty() ? std::string() : " with the loader " + loader.path().filename().string()) +
          " on a fresh machine (" +
          machine.root().string() + "), seed " + std::to_string(machine.seed()));
    kernel::Kernel kernel(machine);
    {
      host::WanHostOptions wan;
      wan.mode = options.mode;
      wan.line = host::DemoLine();
      wan.loader_entry = loader.entry();
      host::WanHost world(kernel, wan);
      std::string error;
      if (!world.Load(driver.name(), driver.entry(), &error)) {
        std::fprintf(stderr, "velarion-demo: %s\n", error.c_str());
        status = 2;
      } else {
        host::DemoOptions demo;
        demo.connected = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(options.seconds));
        demo.stop = stop;
        host::DemoResult result = host::RunDemo(world, demo, print);
        status = result.ok() ? 0 : 1;
      }
    }
    if (!PrintViolations(kernel, print) && status == 0) status = 1;
  }
  if (status != 2 && !stop()) {
    // The Ethernet adapter's four bring-ups would take some 20 s of line polls on the wall
    // clock; on the machine's own clock they take a fraction of a second and go the same way.
    const bool real = options.ethernet_clock == "real";
    std::unique_ptr<core::Machine> opened = tools::OpenMachine(
        line, MachineOptionsFor(folder.path() / "ethernet", real ? core::ClockKind::Real : core::ClockKind::Virtual),
        &status);
    if (opened == nullptr) return status;
    core::Machine& machine = *opened;
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("demo");
    print("Velarion demo: the Ethernet-adapter driver " + ethernet_driver.path().filename().string() +
          " in each of its four encapsulations, on a fresh machine (" + machine.root().string() + ", " +
          (real ? "real time" : "virtual time: the times shown are the machine's") + "), seed " +
          std::to_string(machine.seed()));
    kernel::Kernel kernel(machine);
    host::LanDemoOptions lan;
    lan.stop = stop;
    host::LanDemoResult result = host::RunLanDemo(kernel, ethernet_driver.name(), ethernet_driver.entry(), lan, print);
    if (!result.ok() && status == 0) status = 1;
    if (!PrintViolations(kernel, print) && status == 0) status = 1;
  }
  if (watch.signal() != 0) return 128 + watch.signal();
  if (output_closed) return 128 + SIGPIPE;
  return status;
}
