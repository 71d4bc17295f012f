#include "hosts/in_process_devices.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/in_process_devices.h"

namespace velarion::host {
namespace {

class KernelDevice final : public win32::InProcessDevice {
 public:
  KernelDevice(kernel::IoManager& io, std::uint32_t handle) : io_(io), handle_(handle) {}
  ~KernelDevice() override { io_.Close(handle_); }
  void Submit(ULONG code, std::span<const std::byte> input, ULONG output_length, Done done) override {
    io_.SubmitDeviceControl(handle_, code, input, output_length, std::move(done));
  }
  NTSTATUS Call(ULONG code, std::span<const std::byte> input, std::span<std::byte> output, ULONG* bytes) override {
    return io_.DeviceIoControl(handle_, code, input, output, bytes);
  }

 private:
  kernel::IoManager& io_;
  std::uint32_t handle_;
};

// The kernel is looked up at each call, not kept: a process may run one kernel after another
// (a test program runs one for each test), and none at all in between.
class CurrentKernelDevices final : public win32::InProcessDevices {
 public:
  std::optional<NTSTATUS> Open(LPCSTR name, std::unique_ptr<win32::InProcessDevice>* device) override {
    kernel::Kernel* kernel = kernel::Kernel::CurrentOrNull();
    if (kernel == nullptr) return std::nullopt;
    std::uint32_t handle = 0;
    NTSTATUS status = kernel->io().Open(name, &handle);
    if (NT_SUCCESS(status)) *device = std::make_unique<KernelDevice>(kernel->io(), handle);
    return status;
  }
  std::optional<DWORD> RegisterUserBuffer(std::span<std::byte> buffer) override {
    kernel::Kernel* kernel = kernel::Kernel::CurrentOrNull();
    if (kernel == nullptr) return std::nullopt;
    return kernel->io().RegisterUserBuffer(buffer);
  }
  bool UnregisterUserBuffer(DWORD token) override {
    kernel::Kernel* kernel = kernel::Kernel::CurrentOrNull();
    if (kernel == nullptr) return false;
    kernel->io().UnregisterUserBuffer(token);
    return true;
  }
};

}  // namespace

void ServeDevicesInProcess() {
  // Never destroyed: a device may be closed while the process ends.
  static auto* devices = new CurrentKernelDevices;
  win32::RegisterInProcessDevices(devices);
}

}  // namespace velarion::host
