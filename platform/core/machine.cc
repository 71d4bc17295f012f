#include "platform/core/machine.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/core/environment.h"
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

}  // namespace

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
  fs::create_directories(root_);
  std::optional<OsVersion> os = options.os;
  if (!os) ReadConfiguration(os);
  os_ = &OsProfile::Get(os.value_or(OsVersion::WinXP));
  WriteConfiguration();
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
std::optional<OsVersion> ParseMachineConfiguration(std::istream& in, const std::string& name) {
  std::optional<OsVersion> os;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto equals = line.find('=');
    std::string key = equals == std::string::npos ? line : line.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    if (EqualsIgnoreCase(key, "os")) {
      os = OsProfile::Parse(value);
      if (!os) {
        throw std::runtime_error(name + ":" + std::to_string(number) + ": unknown Windows version '" + value + "'");
      }
    } else {
      throw std::runtime_error(name + ":" + std::to_string(number) + ": unknown setting '" + key + "'");
    }
  }
  return os;
}

void Machine::ReadConfiguration(std::optional<OsVersion>& os) {
  std::ifstream in(root_ / "machine.conf");
  std::optional<OsVersion> read = ParseMachineConfiguration(in, (root_ / "machine.conf").string());
  if (read) os = read;
}

void Machine::WriteConfiguration() const {
  std::ofstream out(root_ / "machine.conf", std::ios::trunc);
  out << "# The emulated machine's settings.\n";
  out << "os=" << os_->key << "\n";
  if (!out) throw std::runtime_error("cannot write " + (root_ / "machine.conf").string());
}

void Machine::CreateFolders() {
  fs::create_directories(run_directory());
  fs::permissions(run_directory(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(drive_c());
  for (std::string folder : {std::string(os_->windows_directory), std::string(os_->system_directory),
                             os_->drivers_directory(), std::string(os_->windows_directory) + "\\TEMP",
                             std::string("C:\\Program Files")}) {
    if (LONG error = drive_.CreateDirectories(folder); error != ERROR_SUCCESS) {
      throw std::runtime_error("cannot create " + folder + " on the machine's drive (error " +
                               std::to_string(error) + ")");
    }
  }
}

}  // namespace velarion::core
