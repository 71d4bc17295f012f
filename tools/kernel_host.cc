// The kernel host: one process that runs the kernel with a driver module on a machine root in
// real time, and serves the driver's devices to other processes on the machine's run/ socket.
//
//   velarion-kernel-host [--root FOLDER] [--driver MODULE] [--seconds N] [--modem blank|loaded|none]
//                        [--mode 0-3] [--vpi N] [--vci N] [--image-seed N] [--loader MODULE]
//
// The simulated USB modem is plugged into the host's USB bus (blank, as it leaves the factory,
// unless told otherwise), and each device on the bus is presented to the driver.
//
// A driver whose entry registers a miniport through the NDIS wrapper is driven by the NDIS host
// with NDISWAN and TAPI above it, and the line's far end behind the modem; the WAN options
// (the encapsulation mode and the VC, written to the adapter's driver key, and the seed of the
// data files written to the drivers folder) are for it, and so is --loader, the firmware loader
// module installed beside it: each device then goes to the driver the binding table names,
// the blank controller to the loader. Any other driver is loaded as a WDM
// driver whose AddDevice, if it has one, gets the bus's devices.
//
// Without --seconds it runs until SIGINT or SIGTERM. When it is ready it prints
// "ready <socket path>" on standard output. The exit status is 0 when the driver unloaded
// cleanly, 1 when the verifier found a broken rule, 2 when it could not start.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/log.h"
#include "platform/core/machine.h"
#include "platform/kernel/device_server.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/usb_bus.h"
#include "platform/kernel/usb_pdo.h"
#include "sim/usbmodem/usb_modem.h"
#include "tools/wan_host.h"

namespace {

namespace core = velarion::core;
namespace kernel = velarion::kernel;

struct Options {
  std::filesystem::path root;
  std::filesystem::path driver;
  std::filesystem::path loader;
  std::optional<double> seconds;
  std::string modem = "blank";
  velarion::host::WanHostOptions wan;
};

void Usage() {
  std::fprintf(stderr,
               "usage: velarion-kernel-host [--root FOLDER] [--driver MODULE] [--seconds N] [--modem blank|loaded|none]\n"
               "                            [--mode 0-3] [--vpi N] [--vci N] [--image-seed N] [--loader MODULE]\n");
}

// A whole decimal number within [0, limit].
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t* value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || number > limit) return false;
  *value = number;
  return true;
}

std::filesystem::path DefaultDriver() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "libvelarion_test_driver.so";
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--root") {
      options->root = value;
    } else if (arg == "--driver") {
      options->driver = value;
    } else if (arg == "--loader") {
      options->loader = value;
    } else if (arg == "--modem") {
      if (value != "blank" && value != "loaded" && value != "none") return false;
      options->modem = value;
    } else if (arg == "--mode" || arg == "--vpi" || arg == "--vci" || arg == "--image-seed") {
      std::uint64_t number = 0;
      std::uint64_t limit = arg == "--mode" ? 3 : arg == "--vpi" ? 255 : arg == "--vci" ? 65535 : UINT64_MAX;
      if (!ParseNumber(value, limit, &number)) return false;
      if (arg == "--mode") options->wan.mode = static_cast<std::uint32_t>(number);
      if (arg == "--vpi") options->wan.vpi = static_cast<std::uint32_t>(number);
      if (arg == "--vci") options->wan.vci = static_cast<std::uint32_t>(number);
      if (arg == "--image-seed") options->wan.image_seed = number;
    } else if (arg == "--seconds") {
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != 0 || !(seconds >= 0)) return false;
      options->seconds = seconds;
    } else {
      return false;
    }
  }
  if (options->driver.empty()) options->driver = DefaultDriver();
  return true;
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
bool Serve(core::Machine& machine, kernel::Kernel& kernel, const sigset_t& signals, const Options& options,
           const std::function<void()>& plug_in, const std::function<void()>& unplug) {
  kernel::DeviceServer server(kernel.io(), kernel::DeviceServer::DefaultPath(machine));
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

int ServeWan(core::Machine& machine, kernel::Kernel& kernel, velarion::host::WanHost& wan, const Options& options,
             const sigset_t& signals) {
  core::Log(core::LogLevel::Info, "host", "WAN miniport on VC " + std::to_string(wan.vc().vpi) + "/" +
                                              std::to_string(wan.vc().vci) + ", mode " +
                                              std::to_string(options.wan.mode));
  bool served = Serve(machine, kernel, signals, options, [&] { wan.PlugInModem(); }, [&] { wan.UnplugModem(); });
  return served ? 0 : 2;
}

int ServeWdm(core::Machine& machine, kernel::Kernel& kernel, const std::string& name, kernel::DriverModuleEntry entry,
             const Options& options, const sigset_t& signals) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT driver = kernel.io().LoadDriver(name, entry, &status);
  if (driver == nullptr) return 2;
  kernel::ExecutorUsbScheduler scheduler(kernel.executor(), machine.clock());
  kernel::UsbBus bus(scheduler);
  kernel::UsbPdoBus pdos(bus);
  if (driver->DriverExtension->AddDevice != nullptr) {
    pdos.ServeArrivals(kernel.executor(), driver);
  } else {
    core::Log(core::LogLevel::Info, "host", "the driver takes no devices; the bus only holds them");
  }
  auto plug_in = [&] {
    velarion::sim::usbmodem::UsbModemOptions modem_options;
    if (options.modem == "loaded") {
      modem_options.loaded = velarion::sim::usbmodem::FirmwareIdentity{0x17A4, 0x447F, 0x4000, 0};
    }
    bus.Attach(std::make_shared<velarion::sim::usbmodem::UsbModem>(modem_options));
  };
  auto unplug = [&] {
    for (kernel::UsbDeviceId device : bus.Devices()) bus.Detach(device);
  };
  bool served = Serve(machine, kernel, signals, options, plug_in, unplug);
  kernel.io().UnloadDriver(driver);
  return served ? 0 : 2;
}

// The module's entry, the module kept open in *module; null (logged) when there is none.
kernel::DriverModuleEntry OpenModule(const std::filesystem::path& path, void** module) {
  *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*module == nullptr) {
    core::Log(core::LogLevel::Error, "host", std::string("cannot load ") + path.string() + ": " + dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<kernel::DriverModuleEntry>(dlsym(*module, kernel::kDriverEntrySymbol));
  if (entry == nullptr) {
    core::Log(core::LogLevel::Error, "host", path.string() + " exports no " + kernel::kDriverEntrySymbol);
    dlclose(*module);
    *module = nullptr;
  }
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage();
    return 2;
  }
  // The signals are taken by WaitForEnd; every thread started after this inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  core::MachineOptions machine_options;
  machine_options.root = options.root;
  machine_options.clock.kind = core::ClockKind::Real;
  core::Machine machine(machine_options);
  core::Machine::ScopedCurrent current(machine);
  core::Log(core::LogLevel::Info, "host", "machine root " + machine.root().string());

  void* module = nullptr;
  kernel::DriverModuleEntry entry = OpenModule(options.driver, &module);
  if (entry == nullptr) return 2;
  void* loader_module = nullptr;
  if (!options.loader.empty()) {
    options.wan.loader_entry = OpenModule(options.loader, &loader_module);
    if (options.wan.loader_entry == nullptr) {
      dlclose(module);
      return 2;
    }
  }

  int exit_status = 0;
  {
    kernel::Kernel kernel(machine);
    std::string name = options.driver.stem().string();
    if (name.starts_with("lib")) name = name.substr(3);
    options.wan.blank_modem = options.modem != "loaded";
    auto wan = std::make_unique<velarion::host::WanHost>(kernel, options.wan);
    std::string why;
    if (wan->Load(name, entry, &why)) {
      exit_status = ServeWan(machine, kernel, *wan, options, signals);
      wan.reset();
    } else if (wan->ndis().driver_loaded()) {
      core::Log(core::LogLevel::Error, "host", why);
      exit_status = 2;
      wan.reset();
    } else {
      wan.reset();
      core::Log(core::LogLevel::Info, "host", why + ": loading it as a WDM driver");
      exit_status = ServeWdm(machine, kernel, name, entry, options, signals);
    }
    auto violations = kernel.verifier().Take();
    for (const kernel::Violation& violation : violations) {
      core::Log(core::LogLevel::Error, "host", "verifier: " + violation.kind + ": " + violation.text);
    }
    if (!violations.empty() && exit_status == 0) exit_status = 1;
  }
  // Nothing of the drivers can run any more: the kernel and its executor are gone.
  dlclose(module);
  if (loader_module != nullptr) dlclose(loader_module);
  core::Log(core::LogLevel::Info, "host", "exit status " + std::to_string(exit_status));
  return exit_status;
}
