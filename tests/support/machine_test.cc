/*
 * Gives each test its machine: SetUp makes the root folder and leaves the rest to Reboot, which
 * drops the thread registration, the current-machine scope and the machine in that order before
 * building anew. TearDown drops them the same way, then deletes the folder.
 */
#include "tests/support/machine_test.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velarion::testing {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "velarion-test-XXXXXX").string();
  // mkdtemp writes the real name over the X's, so the pattern is the path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code error;
  fs::remove_all(path_, error);
}

core::MachineOptions MachineTest::Options() {
  core::MachineOptions options;
  options.root = root_;
  options.clock.kind = core::ClockKind::Virtual;
  return options;
}

void MachineTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "velarion-machine-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  Reboot(std::nullopt);
}

void MachineTest::Reboot(std::optional<core::OsVersion> os) {
  registration_.Release();
  current_.reset();
  std::optional<std::uint64_t> seed;
  // Read before the old machine goes, so that a reboot keeps the seed unless Options sets one.
  // SetUp's call finds no machine and leaves the seed to the options.
  if (machine_) seed = machine_->seed();
  machine_.reset();
  core::MachineOptions options = Options();
  if (os) options.os = os;
  if (seed && !options.seed) options.seed = seed;
  machine_ = std::make_unique<core::Machine>(options);
  current_ = std::make_unique<core::Machine::ScopedCurrent>(*machine_);
  registration_ = machine_->clock().RegisterThread("test");
}

void MachineTest::TearDown() {
  if (HasFailure() && machine_) {
    std::printf("seed: %llu (replay with VELARION_SEED=%llu)\n",
                static_cast<unsigned long long>(machine_->seed()),
                static_cast<unsigned long long>(machine_->seed()));
  }
  registration_.Release();
  current_.reset();
  machine_.reset();
  std::error_code error;
  fs::remove_all(root_, error);
}

}  // namespace velarion::testing
