// Runs the utility's modem model without a window: the factory makes the simulated modem the
// command line names, the workers keep its record fresh, and once a second the tick publishes
// it and the runner prints it.
//
//   velarion-modem-runner [--demo usb|eth] [--seconds N] [--virtual]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/machine.h"
#include "utility/core/modem_data.h"
#include "utility/core/modem_factory.h"
#include "utility/ui/resources/utility_resources.h"

using namespace velarion;

namespace {

struct Options {
  std::string demo = "usb";
  int seconds = 5;
  bool virtual_clock = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--virtual") {
      options->virtual_clock = true;
    } else if (arg == "--demo" && i + 1 < argc) {
      options->demo = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value < 1 || value > 3600) return false;
      options->seconds = static_cast<int>(value);
    } else {
      return false;
    }
  }
  return true;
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
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: velarion-modem-runner [--demo usb|eth] [--seconds N] [--virtual]\n");
    return 2;
  }
  setenv("VELARION_LOG", "warning", 0);
  std::string pattern = (std::filesystem::temp_directory_path() / "velarion-modem-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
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
    std::printf("Velarion modem runner: demo=%s, %d s, %s clock, seed %llu\n", options.demo.c_str(), options.seconds,
                options.virtual_clock ? "virtual" : "real", static_cast<unsigned long long>(machine.seed()));
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    {
      ModelObjects objects;
      objects.demo.demoFlag = true;
      objects.demo.demoType = options.demo;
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
    }
    win32::JoinThreads();
  }
  std::error_code error;
  std::filesystem::remove_all(pattern, error);
  return 0;
}
