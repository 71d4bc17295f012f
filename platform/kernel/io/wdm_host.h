#pragma once

// The Plug and Play manager's part towards one WDM driver: it loads the driver when a device
// for it arrives, presents each device (AddDevice, then IRP_MN_START_DEVICE), takes the stack
// of a device that fails to start down again, and unloads the driver once its last device
// object is deleted, so that a device arriving later gets a fresh driver entry. The devices'
// PDOs stay their bus's.

#include <string>

#include "platform/core/lock.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/kernel.h"

namespace velarion::kernel {

class WdmHost {
 public:
  WdmHost(Kernel& kernel, std::string name, PDRIVER_INITIALIZE entry);
  // Unloads the driver when it is still loaded.
  ~WdmHost();
  WdmHost(const WdmHost&) = delete;
  WdmHost& operator=(const WdmHost&) = delete;

  // Loads the driver when it is not; the entry's status.
  NTSTATUS Load() VEL_EXCLUDES(lock_);
  // Presents the PDO; the status of AddDevice when it fails, else that of the start.
  NTSTATUS PresentDevice(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);
  // The PDO was removed; the driver goes when no device of it is left.
  void ForgetDevice(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);
  // Plug and Play's orderly stop and its start again of a presented PDO. A restart that fails
  // removes the stack as a failed first start does (and unloads the driver when it was its
  // last device), so no later request reaches a driver whose device never came up again.
  // STATUS_NO_SUCH_DEVICE when the driver has no stack on the PDO.
  NTSTATUS StopDevice(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);
  NTSTATUS RestartDevice(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);

  // The driver object while loaded, else null.
  PDRIVER_OBJECT driver() const VEL_EXCLUDES(lock_);
  int loads() const VEL_EXCLUDES(lock_);
  int unloads() const VEL_EXCLUDES(lock_);

 private:
  void UnloadIfUnused() VEL_EXCLUDES(lock_);
  void RemoveDeviceThatDidNotStart(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);
  bool Presented(PDEVICE_OBJECT pdo) const VEL_EXCLUDES(lock_);

  Kernel& kernel_;
  const std::string name_;
  const PDRIVER_INITIALIZE entry_;
  // The Plug and Play calls come one at a time (from the executor's worker or a host's own
  // thread); the lock only keeps the readers' view whole.
  mutable core::Lock lock_;
  PDRIVER_OBJECT driver_ VEL_GUARDED_BY(lock_) = nullptr;
  int loads_ VEL_GUARDED_BY(lock_) = 0;
  int unloads_ VEL_GUARDED_BY(lock_) = 0;
};

}  // namespace velarion::kernel
