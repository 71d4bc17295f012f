// Runs the utility's modem model without a window: the factory makes the simulated modem the
// command line names, the workers keep its record fresh, and once a second the tick publishes
// it and the runner prints it. With --ethernet the factory finds the simulated Ethernet modem
// by discovery on this host's real sockets and the model is `ModemDataEth` (real time; the
// run is skipped, with the reason, without an Ethernet interface with an IPv4 address).
//
// With --root the model finds the USB modem of the velarion-kernel-host that serves that
// machine root, over its device socket (real time).
//
//   velarion-modem-runner [--demo usb|eth | --ethernet] [--seconds N] [--virtual]
//   velarion-modem-runner --root FOLDER [--seconds N]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
#include "utility/ui/resources/utility_resources.h"

using namespace velarion;

namespace {

struct Options {
  std::string demo = "usb";
  int seconds = 5;
  bool virtual_clock = false;
  bool ethernet = false;
  // The machine root of a kernel host whose USB modem the model finds; empty otherwise.
  std::string root;
};

constexpr char kUsage[] =
    "usage: velarion-modem-runner [--demo usb|eth | --ethernet] [--seconds N] [--virtual]\n"
    "       velarion-modem-runner --root FOLDER [--seconds N]\n";

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--virtual") {
      options->virtual_clock = true;
    } else if (arg == "--ethernet") {
      options->ethernet = true;
    } else if (arg == "--demo" && i + 1 < argc) {
      options->demo = argv[++i];
    } else if (arg == "--root" && i + 1 < argc) {
      options->root = argv[++i];
      if (options->root.empty()) return false;
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value < 1 || value > 3600) return false;
      options->seconds = static_cast<int>(value);
    } else {
      return false;
    }
  }
  // Real sockets and the kernel host run on the real clock only.
  bool real = options->ethernet || !options->root.empty();
  return !(real && options->virtual_clock) && !(options->ethernet && !options->root.empty());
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
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  setenv("VELARION_LOG", "warning", 0);
  const bool usb = !options.root.empty();
  std::string pattern = usb ? options.root : (std::filesystem::temp_directory_path() / "velarion-modem-XXXXXX").string();
  if (!usb && mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "modem runner: cannot make a folder for the machine\n");
    return 2;
  }
  {
    core::MachineOptions machine_options;
    machine_options.root = pattern;
    machine_options.clock.kind = options.virtual_clock ? core::ClockKind::Virtual : core::ClockKind::Real;
    core::Machine machine(machine_options);
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("main");
    std::string what = usb              ? "the USB modem of the kernel host at " + options.root
                       : options.ethernet ? std::string("Ethernet modem by discovery")
                                          : "demo=" + options.demo;
    std::printf("Velarion modem runner: %s, %d s, %s clock, seed %llu\n", what.c_str(), options.seconds,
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
      for (int second = 1; second <= options.seconds; ++second) {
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
  std::error_code error;
  if (!usb) std::filesystem::remove_all(pattern, error);
  return 0;
}
