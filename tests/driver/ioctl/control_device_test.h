#pragma once

// The control device reached the utility's way through this process's I/O manager, and, for
// a test miniport that owns an adapter without the real driver entry, a small driver of its
// own that creates the device at load and deletes it at unload, as DriverEntry and Halt do.

#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "tests/driver/ioctl/utility_client.h"

namespace velarion::testing {

class LocalPath final : public ControlPath {
 public:
  explicit LocalPath(kernel::Kernel& kernel) : kernel_(kernel) {}
  NTSTATUS Open(std::uint32_t* handle) override;
  NTSTATUS Control(std::uint32_t handle, ULONG code, std::span<const std::byte> input, std::span<std::byte> output,
                   ULONG* bytes) override;
  void Close(std::uint32_t handle) override;

 private:
  kernel::Kernel& kernel_;
};

class ControlDeviceDriver {
 public:
  explicit ControlDeviceDriver(kernel::Kernel& kernel);
  ~ControlDeviceDriver();

 private:
  kernel::Kernel& kernel_;
  PDRIVER_OBJECT driver_ = nullptr;
};

}  // namespace velarion::testing
