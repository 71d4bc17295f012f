#pragma once

// The driver's control device as the fuzz targets of its users reach it: an adapter record with
// an ATM layer and one active VC (fuzz/fuzz_adapter.h), the line's user-CMV completion hooked
// to the control device's, and the control device of driver "cvlusbadsl" in the kernel's I/O
// manager, on a kernel whose verifier stops the run at a finding.

#include <cstdlib>
#include <memory>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/ioctl/ioctlwrp.h"
#include "fuzz/fuzz_adapter.h"
#include "fuzz/fuzz_kernel.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"

namespace control_device_environment {

inline constexpr char kDevicePath[] = "\\\\.\\CvlUsbAdsl";

inline NTSTATUS ControlDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) { return IoctlCreateControlDevice(driver); }

struct Environment {
  explicit Environment(const char* name) : machine(name), adapter(fuzz_adapter::MakeAtmAdapter(4, 2)) {
    adapter->DMTTime = 100;
    adapter->Retrain = 100;
    adapter->Line.Hooks.CompleteUserCmv = IoctlCompleteUserCmv;
    AtmUniVc* vc = fuzz_adapter::AddVc(adapter.get());
    if (AtmUniActivateVc(vc, 8, 35, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0) != ATM_UNI_SUCCESS) std::abort();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (io().LoadDriver("cvlusbadsl", ControlDriverEntry, &status) == nullptr) std::abort();
  }
  static velarion::kernel::IoManager& io() { return velarion::kernel::Kernel::Current().io(); }

  fuzz_kernel::FuzzKernel machine;
  std::unique_ptr<ATMUSB_INSTANCE> adapter;
};

}  // namespace control_device_environment
