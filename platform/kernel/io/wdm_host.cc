/*
 * Keeps one WDM driver loaded for as long as devices need it. PresentDevice loads the driver on
 * demand and then starts the device on it; a failed start or restart goes through
 * RemoveDeviceThatDidNotStart, which takes the stack down and ends in UnloadIfUnused. ForgetDevice
 * ends there too. The lock guards only the driver pointer and the two counters and is not held
 * while the I/O manager loads or unloads, so the loading and unloading calls must come one at a
 * time.
 */
#include "platform/kernel/io/wdm_host.h"

#include "platform/core/log.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/io/pnp.h"

namespace velarion::kernel {

WdmHost::WdmHost(Kernel& kernel, std::string name, PDRIVER_INITIALIZE entry)
    : kernel_(kernel), name_(std::move(name)), entry_(entry) {}

WdmHost::~WdmHost() {
  PDRIVER_OBJECT driver = this->driver();
  if (driver != nullptr) kernel_.io().UnloadDriver(driver);
}

NTSTATUS WdmHost::Load() {
  if (this->driver() != nullptr) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT driver = kernel_.io().LoadDriver(name_, entry_, &status);
  // A null driver counts as a failure even when the status says success, because PresentDevice
  // tests only the status before it uses driver().
  if (driver == nullptr) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  core::LockGuard guard(lock_);
  driver_ = driver;
  ++loads_;
  return STATUS_SUCCESS;
}

NTSTATUS WdmHost::PresentDevice(PDEVICE_OBJECT pdo) {
  NTSTATUS status = Load();
  if (!NT_SUCCESS(status)) return status;
  status = kernel::PresentDevice(pdo, driver());
  if (!NT_SUCCESS(status)) RemoveDeviceThatDidNotStart(pdo);
  return status;
}

void WdmHost::RemoveDeviceThatDidNotStart(PDEVICE_OBJECT pdo) {
  // A device that does not start is removed again, as the Plug and Play manager does, whether it
  // had just arrived or was started again after a stop; the PDO stays its bus's, only the stack
  // above it goes.
  if (IoGetAttachedDevice(pdo) != pdo) SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
  UnloadIfUnused();
}

bool WdmHost::Presented(PDEVICE_OBJECT pdo) const {
  PDRIVER_OBJECT driver = this->driver();
  if (pdo == nullptr || driver == nullptr) return false;
  // The walk begins above the PDO, so the bus driver's own device is not taken for a match.
  for (PDEVICE_OBJECT device = pdo->AttachedDevice; device != nullptr; device = device->AttachedDevice) {
    if (device->DriverObject == driver) return true;
  }
  return false;
}

NTSTATUS WdmHost::StopDevice(PDEVICE_OBJECT pdo) {
  return Presented(pdo) ? kernel::StopDevice(pdo) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS WdmHost::RestartDevice(PDEVICE_OBJECT pdo) {
  if (!Presented(pdo)) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = kernel::RestartDevice(pdo);
  if (!NT_SUCCESS(status)) RemoveDeviceThatDidNotStart(pdo);
  return status;
}

void WdmHost::ForgetDevice(PDEVICE_OBJECT) { UnloadIfUnused(); }

void WdmHost::UnloadIfUnused() {
  PDRIVER_OBJECT driver;
  {
    core::LockGuard guard(lock_);
    // The driver object's DeviceObject heads the list of its devices; while that is not null, some
    // device still needs the driver.
    if (driver_ == nullptr || driver_->DeviceObject != nullptr) return;
    driver = driver_;
    // Cleared under the lock before the unload begins, so driver() no longer hands out the object
    // and the next Load runs the entry again.
    driver_ = nullptr;
    ++unloads_;
  }
  kernel_.io().UnloadDriver(driver);
  core::Log(core::LogLevel::Info, "pnp", name_ + " unloaded after its last device was removed");
}

PDRIVER_OBJECT WdmHost::driver() const {
  core::LockGuard guard(lock_);
  return driver_;
}

int WdmHost::loads() const {
  core::LockGuard guard(lock_);
  return loads_;
}

int WdmHost::unloads() const {
  core::LockGuard guard(lock_);
  return unloads_;
}

}  // namespace velarion::kernel
