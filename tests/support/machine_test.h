#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/machine.h"

namespace velarion::testing {

// A fresh machine for each test: its own root in a temporary folder (removed afterwards), a
// virtual clock, and the run's seed, which is printed when the test fails so that
// VELARION_SEED=<seed> replays it. The test's own thread is registered with the clock.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the machine with one of another Windows version (same root folder).
  void Reboot(std::optional<core::OsVersion> os);

  core::Machine& machine() { return *machine_; }
  core::Clock& clock() { return machine_->clock(); }
  const std::filesystem::path& root() const { return root_; }
  // Options for the next machine SetUp or Reboot makes; override to change them.
  virtual core::MachineOptions Options();

 private:
  std::filesystem::path root_;
  std::unique_ptr<core::Machine> machine_;
  std::unique_ptr<core::Machine::ScopedCurrent> current_;
  core::Clock::Registration registration_;
};

// Makes an empty temporary folder and removes it with everything in it at the end of scope.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velarion::testing
