#include "platform/core/machine.h"

#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/core/environment.h"
#include "platform/core/file_store.h"
#include "platform/core/registry.h"
#include "platform/core/text.h"

namespace velarion::core {

namespace fs = std::filesystem;

namespace {
std::atomic<Machine*> g_current{nullptr};

// Settles the run's seed (once: a fresh one differs each time it is asked for) and seeds a
// replayed clock from it, through a stream of its own so that the machine's random source
// draws the same either way.
ClockOptions ClockOptionsFor(MachineOptions& options) {
  if (!options.seed) options.seed = Random::SeedFromEnvironment();
  ClockOptions clock = options.clock;
  if (clock.schedule == ClockSchedule::Replay) clock.replay_seed = Random(*options.seed).Fork("clock schedule").Next();
  return clock;
}

// machine.conf holds two short lines; anything near this is not one.
constexpr std::size_t kLongestConfiguration = 4096;

std::string ConfigurationText(const OsProfile& os) {
  return "# The emulated machine's settings.\n" "os=" + std::string(os.key) + "\n";
}

}  // namespace

const std::size_t Machine::kLongestRoot = sizeof(sockaddr_un::sun_path) - 1 - (sizeof("/run/") - 1) - kLongestSocketName;

fs::path Machine::DefaultRoot() {
  if (const char* root = std::getenv("VELARION_ROOT"); root != nullptr && *root != '\0') return root;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : ".") / ".velarion";
}

// clock_ is made before random_, and settles options.seed for it.
Machine::Machine(MachineOptions options)
    : root_(options.root.empty() ? DefaultRoot() : options.root),
      clock_(std::make_unique<Clock>(ClockOptionsFor(options))),
      random_(*options.seed),
      os_(nullptr),
      drive_(root_ / "drive_c") {
  // The log's level is read at its first line, which may come from any thread mid-run.
  RequireSoundEnvironment();
  CheckRoot();
  try {
    fs::create_directories(run_directory());
    fs::permissions(run_directory(), fs::perms::owner_all, fs::perm_options::replace);
  } catch (const fs::filesystem_error& error) {
    throw MachineError(MachineError::Cause::Files, run_directory().string() + ": " + error.code().message());
  }
  SettleConfiguration(options.os);
  CreateFolders();
  registry_ = std::make_unique<Registry>(registry_file(), run_directory() / "registry.lock", *os_);
}

Machine::~Machine() {
  Machine* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

Registry& Machine::registry() { return *registry_; }

Machine& Machine::Current() {
  Machine* machine = g_current.load();
  if (machine == nullptr) throw std::logic_error("no current machine");
  return *machine;
}

Machine* Machine::CurrentOrNull() { return g_current.load(); }

Machine::ScopedCurrent::ScopedCurrent(Machine& machine) : previous_(g_current.exchange(&machine)) {}

Machine::ScopedCurrent::~ScopedCurrent() { g_current.store(previous_); }

// machine.conf holds what belongs to the machine rather than to one run: "os=<key>" lines.
OsVersion ParseMachineConfiguration(std::istream& in, const std::string& name) {
  std::optional<OsVersion> os;
  std::string line;
  int number = 0;
  auto refuse = [&](const std::string& why) {
    return std::runtime_error(name + ":" + std::to_string(number) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++number;
    if (in.eof()) throw refuse("the line has no end: the file was cut short");
    if (line.empty() || line[0] == '#') continue;
    auto equals = line.find('=');
    std::string key = equals == std::string::npos ? line : line.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    if (EqualsIgnoreCase(key, "os")) {
      os = OsProfile::Parse(value);
      if (!os) throw refuse("unknown Windows version '" + value + "'");
    } else {
      throw refuse("unknown setting '" + key + "'");
    }
  }
  ++number;
  if (!os) throw refuse("no os= setting");
  return *os;
}

void Machine::CheckRoot() const {
  auto refuse = [this](const std::string& why) {
    return MachineError(MachineError::Cause::Root, "the machine root " + root_.string() + ": " + why);
  };
  if (root_.string().size() > kLongestRoot) {
    throw refuse("too long (" + std::to_string(root_.string().size()) + " bytes, at most " +
                 std::to_string(kLongestRoot) + " so that its sockets' paths fit)");
  }
  std::error_code error;
  fs::file_status status = fs::status(root_, error);
  if (fs::exists(status) && !fs::is_directory(status)) throw refuse("not a folder");
  if (!fs::exists(status)) {
    fs::create_directories(root_, error);
    if (error) throw refuse("cannot be made: " + error.message());
  }
  if (::access(root_.c_str(), W_OK | X_OK) != 0) throw refuse("cannot be written into: " + std::string(std::strerror(errno)));
}

// Read and written under a lock of its own, so that two processes starting on a fresh root do
// not write it at once; written only when it changes, so that a start killed early leaves it.
void Machine::SettleConfiguration(std::optional<OsVersion> os) {
  const fs::path file = root_ / "machine.conf";
  FileLock lock(run_directory() / "machine.lock", FileLock::Mode::Exclusive);
  if (!lock.held()) {
    throw MachineError(MachineError::Cause::Files,
                       (run_directory() / "machine.lock").string() + ": " + std::strerror(lock.error()));
  }
  std::optional<std::string> stored;
  std::error_code missing;
  if (fs::symlink_status(file, missing).type() != fs::file_type::not_found) {
    std::string error;
    stored = ReadFileWithin(file, kLongestConfiguration, &error);
    if (!stored) throw MachineError(MachineError::Cause::Files, error);
    std::istringstream in(*stored);
    try {
      OsVersion read = ParseMachineConfiguration(in, file.string());
      if (!os) os = read;
    } catch (const std::runtime_error& error) {
      throw MachineError(MachineError::Cause::Files, error.what());
    }
  }
  os_ = &OsProfile::Get(os.value_or(OsVersion::WinXP));
  std::string text = ConfigurationText(*os_);
  if (stored == text) return;
  fs::path temporary = file;
  temporary += ".tmp";
  std::string error;
  if (!ReplaceFile(file, temporary, text, &error)) throw MachineError(MachineError::Cause::Files, "cannot write " + error);
}

void Machine::CreateFolders() {
  std::error_code error;
  fs::create_directories(drive_c(), error);
  if (error) throw MachineError(MachineError::Cause::Files, drive_c().string() + ": " + error.message());
  for (std::string folder : {std::string(os_->windows_directory), std::string(os_->system_directory),
                             os_->drivers_directory(), std::string(os_->windows_directory) + "\\TEMP",
                             std::string("C:\\Program Files")}) {
    if (LONG error = drive_.CreateDirectories(folder); error != ERROR_SUCCESS) {
      throw MachineError(MachineError::Cause::Files, "cannot create " + folder + " on the machine's drive (error " +
                                                         std::to_string(error) + ")");
    }
  }
}

}  // namespace velarion::core
