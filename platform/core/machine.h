#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/drive.h"
#include "platform/core/handle_table.h"
#include "platform/core/os_profile.h"
#include "platform/core/random.h"

namespace velarion::core {

class Registry;

struct MachineOptions {
  // The folder that holds everything the machine has; empty takes DefaultRoot().
  std::filesystem::path root;
  ClockOptions clock;
  // The run's seed; empty takes Random::SeedFromEnvironment().
  std::optional<std::uint64_t> seed;
  // The Windows version; empty keeps what machine.conf says (Windows XP for a new machine).
  std::optional<OsVersion> os;
};

// The Windows version a machine.conf read from `in` names; throws std::runtime_error naming
// `name` and the line for an unknown setting or version, a file without the setting (an empty
// one among them) and a last line without its end: the machine writes its file whole, so such
// a file was damaged, and "98" cut from "98se" must not make another machine.
OsVersion ParseMachineConfiguration(std::istream& in, const std::string& name);

// Why a machine could not be had, in one line that names the folder or file.
class MachineError : public std::runtime_error {
 public:
  enum class Cause {
    // The folder given for the root cannot be one: too long, not a folder, not to be made or
    // written into. What named it (an argument, VELARION_ROOT) is at fault.
    Root,
    // The root is sound but a file in it is damaged, or cannot be written (a full disk).
    Files,
  };
  MachineError(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

// One emulated machine: its root folder with the registry file (registry.reg), the C: drive
// (drive_c/) and the sockets and locks that join its processes (run/), its clock, its seeded
// random source, its Windows version and its handle table.
//
// The system's code calls Windows functions that take no context, so a process has one
// current machine; tests make a fresh one each and set it current for the test's length.
class Machine {
 public:
  // Throws MachineError when the root cannot be one or its machine.conf is damaged or cannot
  // be written; machine.conf is written only when it changes.
  explicit Machine(MachineOptions options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // VELARION_ROOT when set, else $HOME/.velarion.
  static std::filesystem::path DefaultRoot();
  // The longest name of a socket in run/ (the kernel's device socket has the longest), and the
  // longest root, in bytes, under which such a socket's path fits a Unix socket address.
  static constexpr std::size_t kLongestSocketName = 19;
  static const std::size_t kLongestRoot;

  static Machine& Current();
  static Machine* CurrentOrNull();
  // Makes a machine current for a scope; the previous one comes back at its end.
  class ScopedCurrent {
   public:
    explicit ScopedCurrent(Machine& machine);
    ~ScopedCurrent();
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;

   private:
    Machine* previous_;
  };

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path run_directory() const { return root_ / "run"; }
  std::filesystem::path registry_file() const { return root_ / "registry.reg"; }
  std::filesystem::path drive_c() const { return root_ / "drive_c"; }

  Clock& clock() { return *clock_; }
  Random& random() { return random_; }
  std::uint64_t seed() const { return random_.seed(); }
  const OsProfile& os() const { return *os_; }
  // What GetVersion and GetVersionEx report: the profile's numbers unless a record made by
  // hand was set (empty goes back to the profile's). Set it before the code under test runs.
  VersionRecord version_record() const { return version_record_.value_or(VersionRecord::Of(*os_)); }
  void SetVersionRecord(std::optional<VersionRecord> record) { version_record_ = std::move(record); }
  Drive& drive() { return drive_; }
  HandleTable& handles() { return handles_; }
  Registry& registry();

 private:
  void CheckRoot() const;
  void SettleConfiguration(std::optional<OsVersion> os);
  void CreateFolders();

  std::filesystem::path root_;
  std::unique_ptr<Clock> clock_;
  Random random_;
  const OsProfile* os_;
  std::optional<VersionRecord> version_record_;
  Drive drive_;
  HandleTable handles_;
  std::unique_ptr<Registry> registry_;
};

}  // namespace velarion::core
