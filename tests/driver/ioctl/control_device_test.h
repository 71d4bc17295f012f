#pragma once

// The control device beside a test miniport that owns the adapter: a small driver of its own
// creates the device at load and deletes it at unload, as DriverEntry and Halt do, and the
// requests reach it the utility's way through this process's I/O manager.

#include <memory>

#include "driver/adapter/adapter.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/kernel.h"
#include "tests/driver/ioctl/utility_client.h"

namespace velarion::testing {

class ControlDevice final : public ControlPath {
 public:
  explicit ControlDevice(kernel::Kernel& kernel);
  ~ControlDevice() override;

  NTSTATUS Open(std::uint32_t* handle) override;
  NTSTATUS Control(std::uint32_t handle, ULONG code, std::span<const std::byte> input, std::span<std::byte> output,
                   ULONG* bytes) override;
  void Close(std::uint32_t handle) override;

  bool loaded() const { return driver_ != nullptr; }
  void Unload();

 private:
  kernel::Kernel& kernel_;
  PDRIVER_OBJECT driver_ = nullptr;
};

// What the line's completion hook sees at Initialize in the real driver.
void InstallControlDeviceHooks(ATMUSB_INSTANCE* adapter);

}  // namespace velarion::testing
