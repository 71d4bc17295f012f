#include "tests/platform/kernel/kernel_test.h"

#include "hosts/in_process_devices.h"
#include "platform/kernel/io/io_manager.h"

namespace velarion::testing {

void KernelTest::SetUp() {
  MachineTest::SetUp();
  kernel_ = std::make_unique<kernel::Kernel>(machine());
  // A test's user-mode code (the utility's clients, CreateFile on a device) reaches this kernel.
  host::ServeDevicesInProcess();
}

void KernelTest::TearDown() {
  if (kernel_) {
    // Under low resources a test's own checks may fail because the driver refused its work as
    // it must; the places refused say where to look first.
    if (HasFailure()) {
      std::string places;
      for (const auto& [place, count] : kernel_->pool().refused()) {
        places += (places.empty() ? "" : ", ") + place + " (" + std::to_string(count) + ")";
      }
      if (!places.empty()) std::printf("low resources refused the driver's allocations at %s\n", places.c_str());
    }
    kernel_->io().Shutdown();
    for (const kernel::Violation& violation : kernel_->verifier().Take()) {
      ADD_FAILURE() << "verifier: " << violation.kind << ": " << violation.text;
    }
    kernel_.reset();
  }
  MachineTest::TearDown();
}

std::vector<kernel::Violation> KernelTest::TakeViolations(std::string_view kind) {
  return kernel_->verifier().Take(kind);
}

void KernelTest::RunFor(core::Duration span) { clock().Sleep(span); }

}  // namespace velarion::testing
