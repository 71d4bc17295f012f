#pragma once

// A benchmark's machine: a fresh root in a temporary folder (removed at the end), the machine
// on a virtual clock with one seed (so that every run does the same work and callgrind's counts
// of two runs can be subtracted), current on the calling thread, which is registered with its
// clock, and a kernel on it.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/core/machine.h"
#include "platform/kernel/kernel.h"

namespace velarion::bench {

inline std::filesystem::path MakeTemporaryRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velarion-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  return pattern;
}

class BenchMachine {
 public:
  BenchMachine()
      : root_(MakeTemporaryRoot()),
        machine_(Options(root_)),
        current_(machine_),
        registration_(machine_.clock().RegisterThread("bench")),
        kernel_(machine_) {}
  // What its owner built on the kernel has gone by now (an owner's members go before this one).
  ~BenchMachine() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;

  core::Machine& machine() { return machine_; }
  kernel::Kernel& kernel() { return kernel_; }

 private:
  static core::MachineOptions Options(const std::filesystem::path& root) {
    core::MachineOptions options;
    options.root = root;
    options.clock.kind = core::ClockKind::Virtual;
    options.seed = 1;
    return options;
  }

  std::filesystem::path root_;
  core::Machine machine_;
  core::Machine::ScopedCurrent current_;
  core::Clock::Registration registration_;
  kernel::Kernel kernel_;
};

}  // namespace velarion::bench
