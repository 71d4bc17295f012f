// The demo: the WAN driver in the kernel, on a fresh machine, against the simulated modem and
// the line's far end, in real time.
//
//   velarion-demo [--mode 0-3] [--seconds N] [--root FOLDER] [--driver MODULE] [--loader cvlldr|MODULE]
//
// The kernel runs in this process, which exports it to the driver module as the kernel host
// does. The blank modem is plugged in and followed to showtime; a call is made on the TAPI line
// and PPP crosses the line both ways for N seconds (5 by default); then the call is dropped and
// a summary printed. With --loader the firmware loader module is installed beside the WAN driver
// and programs the blank modem in its place ("cvlldr" names the one built with the demo). Without --root the machine lives in a temporary folder that is removed at
// the end. The exit status is 0 when every step passed and the verifier found nothing.

#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/machine.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"
#include "tools/wan_demo.h"
#include "tools/wan_host.h"

namespace {

namespace core = velarion::core;
namespace kernel = velarion::kernel;
namespace host = velarion::host;

struct Options {
  std::uint32_t mode = 1;
  double seconds = 5;
  std::filesystem::path root;
  std::filesystem::path driver;
  std::filesystem::path loader;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    std::string value = argv[i + 1];
    char* end = nullptr;
    errno = 0;
    if (arg == "--mode") {
      long mode = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != 0 || mode < 0 || mode > 3) return false;
      options->mode = static_cast<std::uint32_t>(mode);
    } else if (arg == "--seconds") {
      double seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != 0 || errno != 0 || !(seconds >= 0 && seconds <= 3600)) return false;
      options->seconds = seconds;
    } else if (arg == "--root") {
      options->root = value;
    } else if (arg == "--driver") {
      options->driver = value;
    } else if (arg == "--loader") {
      options->loader = value == "cvlldr" ? std::string(VELARION_LOADER_DRIVER) : value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

// A fresh folder for the machine; removed at the end unless the user named one.
class MachineFolder {
 public:
  explicit MachineFolder(const std::filesystem::path& given) {
    if (!given.empty()) {
      path_ = given;
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "velarion-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      owned_ = true;
    }
  }
  ~MachineFolder() {
    std::error_code error;
    if (owned_) std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

// The entry of a driver module, which stays mapped while the object lives.
class DriverModule {
 public:
  bool Open(const std::filesystem::path& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      error_ = dlerror();
      return false;
    }
    entry_ = reinterpret_cast<kernel::DriverModuleEntry>(dlsym(handle_, kernel::kDriverEntrySymbol));
    if (entry_ == nullptr) error_ = "no driver entry";
    return entry_ != nullptr;
  }
  ~DriverModule() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  kernel::DriverModuleEntry entry() const { return entry_; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  kernel::DriverModuleEntry entry_ = nullptr;
  std::string error_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: velarion-demo [--mode 0-3] [--seconds N] [--root FOLDER] [--driver MODULE]\n"
                 "                     [--loader cvlldr|MODULE]\n");
    return 2;
  }
  if (options.driver.empty()) options.driver = VELARION_WAN_DRIVER;
  // The platform's own log is for finding faults; the demo prints its own lines.
  setenv("VELARION_LOG", "warning", 0);

  MachineFolder folder(options.root);
  if (folder.path().empty()) {
    std::fprintf(stderr, "demo: cannot make a folder for the machine\n");
    return 2;
  }
  DriverModule module;
  if (!module.Open(options.driver)) {
    std::fprintf(stderr, "demo: cannot load the WAN driver %s: %s\n", options.driver.c_str(), module.error().c_str());
    return 2;
  }
  DriverModule loader;
  if (!options.loader.empty() && !loader.Open(options.loader)) {
    std::fprintf(stderr, "demo: cannot load the loader %s: %s\n", options.loader.c_str(), loader.error().c_str());
    return 2;
  }

  int status = 0;
  {
    core::MachineOptions machine_options;
    machine_options.root = folder.path();
    machine_options.clock.kind = core::ClockKind::Real;
    core::Machine machine(machine_options);
    core::Machine::ScopedCurrent current(machine);
    std::printf("Velarion demo: the WAN driver %s on a fresh machine (%s), seed %llu\n",
                options.driver.filename().c_str(), machine.root().c_str(),
                static_cast<unsigned long long>(machine.seed()));
    kernel::Kernel kernel(machine);
    {
      host::WanHostOptions wan;
      wan.mode = options.mode;
      wan.line = host::DemoLine();
      wan.loader_entry = loader.entry();
      host::WanHost world(kernel, wan);
      std::string error;
      if (!world.Load("cvlusbaw", module.entry(), &error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        status = 2;
      } else {
        host::DemoOptions demo;
        demo.connected = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(options.seconds));
        host::DemoResult result = host::RunDemo(world, demo, [](const std::string& line) {
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        });
        status = result.ok() ? 0 : 1;
      }
    }
    std::vector<kernel::Violation> violations = kernel.verifier().Take();
    for (const kernel::Violation& violation : violations) {
      std::printf("verifier: %s: %s\n", violation.kind.c_str(), violation.text.c_str());
    }
    if (!violations.empty() && status == 0) status = 1;
  }
  return status;
}
