#pragma once

// A machine and its kernel for a program that is not a test (a benchmark, a fuzz target): a
// root folder of its own under the temporary folder, removed at the end, a fixed seed, and the
// calling thread registered with the machine's clock.

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "platform/core/machine.h"
#include "platform/kernel/kernel.h"

namespace velarion::testing {

class StandaloneKernel {
 public:
  explicit StandaloneKernel(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    core::MachineOptions options;
    options.root = root_;
    options.seed = 1;
    machine_ = std::make_unique<core::Machine>(options);
    current_ = std::make_unique<core::Machine::ScopedCurrent>(*machine_);
    registration_ = machine_->clock().RegisterThread(name);
    kernel_ = std::make_unique<kernel::Kernel>(*machine_);
  }
  ~StandaloneKernel() {
    kernel_.reset();
    registration_.Release();
    current_.reset();
    machine_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  StandaloneKernel(const StandaloneKernel&) = delete;
  StandaloneKernel& operator=(const StandaloneKernel&) = delete;

  kernel::Kernel& kernel() { return *kernel_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<core::Machine> machine_;
  std::unique_ptr<core::Machine::ScopedCurrent> current_;
  core::Clock::Registration registration_;
  std::unique_ptr<kernel::Kernel> kernel_;
};

}  // namespace velarion::testing
