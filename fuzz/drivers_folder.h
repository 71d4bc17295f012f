#pragma once

// The drivers folder of a fuzz target's machine, for the targets of the files Initialize reads
// there through NdisOpenFile: a kernel with a bare WAN miniport started, whose host makes the
// folder readable, and the host's path of a file in the folder, which a target writes before each
// run.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_adapter.h"
#include "fuzz/fuzz_kernel.h"
#include "platform/core/machine.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"

namespace drivers_folder {

// The file `name` of the current machine's drivers folder, as a host path.
inline std::filesystem::path HostPath(const std::string& name) {
  velarion::core::Machine& machine = velarion::kernel::Kernel::Current().machine();
  velarion::core::Drive::Resolved resolved;
  if (machine.drive().Resolve(machine.os().drivers_directory() + "\\" + name, resolved) != ERROR_SUCCESS)
    std::abort();
  return resolved.host;
}

// The kernel `kernel_name` with the bare WAN miniport `driver_name` started and the drivers
// folder made; aborts when it cannot be.
struct Environment {
  fuzz_kernel::FuzzKernel machine;
  std::unique_ptr<velarion::kernel::NdisHost> host;
  Environment(const char* kernel_name, const char* driver_name)
      : machine(kernel_name), host(fuzz_adapter::StartWanMiniport(driver_name, {})) {
    velarion::core::Machine& current = velarion::kernel::Kernel::Current().machine();
    if (current.drive().CreateDirectories(current.os().drivers_directory()) != ERROR_SUCCESS) std::abort();
  }
};

}  // namespace drivers_folder
