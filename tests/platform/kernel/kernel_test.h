#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {

// A machine with a fresh kernel. Every violation the verifier records fails the test at
// teardown unless the test took it with TakeViolations; drivers still loaded are unloaded
// first, so that their leaks count too.
class KernelTest : public MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  kernel::Kernel& kernel() { return *kernel_; }
  // Removes and returns the violations of one kind recorded so far.
  std::vector<kernel::Violation> TakeViolations(std::string_view kind);
  // Lets the executor run whatever is due over the next span of machine time.
  void RunFor(core::Duration span);

 private:
  std::unique_ptr<kernel::Kernel> kernel_;
};

}  // namespace velarion::testing
