#pragma once

// The kernel a fuzz target's driver code runs on. A verifier finding (a leak, an unzeroed or
// double free, a second completion, a callback after Halt) ends the run the way a crash does,
// so that libFuzzer keeps the input; a finding only logged would let the run pass.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/verifier.h"
#include "tests/support/standalone_kernel.h"

namespace fuzz_kernel {

class FuzzKernel : public velarion::testing::StandaloneKernel {
 public:
  explicit FuzzKernel(const std::string& name) : StandaloneKernel(name) {
    kernel().verifier().SetHandler([](const velarion::kernel::Violation& violation) {
      std::fprintf(stderr, "verifier finding: %s: %s\n", violation.kind.c_str(), violation.text.c_str());
      std::abort();
    });
  }
};

}  // namespace fuzz_kernel
