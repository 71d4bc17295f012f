// Runs the utility's modem model without a window: the factory makes the simulated modem the
// command line names, the workers keep its record fresh, and once a second the tick publishes
// it and the runner prints it. With --ethernet the factory finds the simulated Ethernet modem
// by discovery on this host's real sockets and the model is `ModemDataEth` (real time; the
// run is skipped, with the reason, without an Ethernet interface with an IPv4 address).
//
// With --root the model finds the USB modem of the velarion-kernel-host that serves that
// machine root, over its device socket (real time).
//
// `--help` says what it takes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/machine.h"
#include "platform/net/net_modules.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "sim/ethmodem/eth_modem.h"
#include "sim/ethmodem/socket_modem.h"
#include "utility/core/brg_protocol.h"
#include "utility/core/modem_data.h"
#include "utility/core/modem_factory.h"
#include "tools/command_line.h"
#include "tools/program_run.h"
#include "utility/ui/resources/utility_resources.h"

using namespace velarion;

namespace {

struct Options {
  std::string demo = "usb";
  std::uint32_t seconds = 5;
  bool virtual_clock = false;
  bool ethernet = false;
  // The machine root of a kernel host whose USB modem the model finds; empty otherwise.
  std::filesystem::path root;
};

tools::CommandLine MakeCommandLine(Options* options) {
  tools::CommandLine line(
      "velarion-modem-runner", "[OPTION]...",
      "Runs the modem utility's model of the modem without a window: the factory finds the modem, "
      "the workers keep its record fresh, and once a second the runner prints the published record "
      "(line state, rates, margin, attenuation, cell and data counters, product, line quality). "
      "By default the modem is the utility's simulated USB demo modem.",
      "The simulated modems and the kernel host run on the real clock; --virtual runs the demo modem "
      "on the virtual clock, as fast as it goes.\n"
      "VELARION_SEED replays a run's seed; the platform's own log (VELARION_LOG, warning unless set) "
      "goes to standard error.\n"
      "Exit status: 0 when the run ended (also when --ethernet finds no interface, which it says), "
      "2 for a bad argument, 128 + the signal when a signal stopped it (130 for Ctrl-C).");
  line.Option("--demo", "usb|eth", "the utility's demo modem to run, USB or Ethernet (default usb)",
              tools::OneOf({"usb", "eth"}, &options->demo));
  line.Flag("--ethernet",
            "start the simulated Ethernet modem on this host's first Ethernet interface and let the "
            "factory find it by discovery over real sockets (the model is then the Ethernet modem's)",
            [options] { options->ethernet = true; });
  line.Option("--root", "FOLDER",
              "the machine root of a running velarion-kernel-host: the model finds its USB modem over "
              "the host's device socket",
              tools::Path(&options->root));
  line.Option("--seconds", "N", "how many records to print, one a second, 1 to 3600 (default 5)",
              tools::WholeNumber(std::uint32_t{1}, std::uint32_t{3600}, &options->seconds));
  line.Flag("--virtual", "run the demo modem on the virtual clock (not with --ethernet or --root)",
            [options] { options->virtual_clock = true; });
  return line;
}

void Print(int second, const ModemData::Data& data) {
  std::printf(
      "%3d s  %-12s down %5d up %5d kbit/s  SNR %2d dB  att %2d/%2d dB  cells rx %7d tx %7d drop %3d  "
      "data rx %6u tx %6u  %s %s\n",
      second, data.stateText.c_str(), data.downstreamRate, data.upstreamRate, data.snrMargin,
      data.nearEndAttenuation, data.farEndAttenuation, data.cellsReceived, data.cellsSent, data.cellsDropped,
      data.receivedCount, data.sentCount, data.productName.c_str(), data.lineQualityText.c_str());
  std::fflush(stdout);
}

// The model's process-wide objects in the program's order.
struct ModelObjects {
  ModemInstancePointer pointer;
  Guard guard;
  ModemFactoryLock factory;
  ModemScanSignal scanSignal;
  DemoModeOption demo;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  tools::CommandLine line = MakeCommandLine(&options);
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  const bool usb = !options.root.empty();
  if (options.ethernet && usb) return line.Refuse("--ethernet and --root do not go together; give one");
  // Real sockets and the kernel host run on the real clock only.
  if (options.virtual_clock && (options.ethernet || usb)) {
    return line.Refuse(std::string("--virtual does not go with ") + (usb ? "--root" : "--ethernet") +
                       ", which runs on the real clock");
  }
  if (usb && !std::filesystem::is_directory(options.root)) {
    return line.Refuse("--root: '" + options.root.string() + "' is not a folder; give a kernel host's machine root");
  }
  setenv("VELARION_LOG", "warning", 0);
  // Before any thread starts, so that every thread inherits the mask.
  tools::SignalWatch watch;
  tools::MachineFolder folder(options.root, "velarion-modem");
  if (folder.path().empty()) return line.Refuse("cannot make a temporary folder for the machine");
  if (folder.owned()) watch.RemoveOnSecond(folder.path());
  const std::string pattern = folder.path().string();
  {
    core::MachineOptions machine_options;
    machine_options.root = pattern;
    machine_options.clock.kind = options.virtual_clock ? core::ClockKind::Virtual : core::ClockKind::Real;
    int refused = 0;
    std::unique_ptr<core::Machine> opened = tools::OpenMachine(line, machine_options, &refused);
    if (opened == nullptr) return refused;
    core::Machine& machine = *opened;
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("main");
    std::string what = usb              ? "the USB modem of the kernel host at " + options.root.string()
                       : options.ethernet ? std::string("Ethernet modem by discovery")
                                          : "demo=" + options.demo;
    std::printf("Velarion modem runner: %s, %u s, %s clock, seed %llu\n", what.c_str(), options.seconds,
                options.virtual_clock ? "virtual" : "real", static_cast<unsigned long long>(machine.seed()));
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    // The simulated Ethernet modem on this host's interface, for --ethernet.
    std::unique_ptr<sim::ethmodem::EthModem> eth_modem;
    std::unique_ptr<sim::ethmodem::SocketModem> on_socket;
    std::string skipped;
    if (options.ethernet) {
      std::string name;
      std::uint32_t address = sim::ethmodem::FirstEthernetAddress(name);
      if (address == 0) {
        skipped = "no Ethernet interface with an IPv4 address on this host";
      } else {
        net::InstallNetworkModules({});
        net::KeepMulticastLoopback(true);
        eth_modem = std::make_unique<sim::ethmodem::EthModem>(machine.clock());
        on_socket = std::make_unique<sim::ethmodem::SocketModem>(*eth_modem, address);
        std::string reason;
        if (!on_socket->Start(reason)) {
          skipped = "the simulated modem cannot listen on " + name + ": " + reason;
        } else {
          std::printf("simulated Ethernet modem on %s\n", name.c_str());
        }
      }
    }
    WSADATA wsa_data;
    if (!skipped.empty()) {
      std::printf("skipped: %s\n", skipped.c_str());
    } else if (options.ethernet && WSAStartup(MAKEWORD(1, 1), &wsa_data) != 0) {
      std::printf("skipped: the sockets layer did not start\n");
    } else {
      ModelObjects objects;
      // Without a demo type the factory's probes look for a real modem.
      objects.demo.demoFlag = !options.ethernet && !usb;
      if (objects.demo.demoFlag) objects.demo.demoType = options.demo;
      ModemScanStartup();
      std::shared_ptr<ModemData> modem = ModemData::Instance();
      for (int second = 1; second <= static_cast<int>(options.seconds) && watch.signal() == 0; ++second) {
        Sleep(1000);
        modem = ModemData::Instance();
        modem->Poll();
        Print(second, modem->Published());
      }
      ModemScanShutdown();
      modem.reset();
      ModemData::SetInstance(nullptr);
      if (options.ethernet) WSACleanup();
    }
    if (on_socket) on_socket->Stop();
    net::KeepMulticastLoopback(false);
    win32::JoinThreads();
  }
  return watch.signal() != 0 ? 128 + watch.signal() : 0;
}
