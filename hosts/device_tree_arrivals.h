#pragma once

// What a host's bus tells the machine's device tree (platform/setup/device_tree.h), so that the
// installers in another process see the devices the way Windows keeps them: each device the
// host presents gets its enum key (or is marked present again), and each that leaves is marked
// absent. One for each host that is asked to keep the tree.

#include <map>
#include <string>

#include "platform/core/lock.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/usb/usb.h"
#include "platform/setup/device_tree.h"

namespace velarion::host {

class DeviceTreeArrivals {
 public:
  // Puts the USB host controller with its root hub into the tree (a machine with a bus has one).
  DeviceTreeArrivals();

  // The device behind the PDO, as its descriptor names it, arrives; its instance ID.
  std::string Arrived(PDEVICE_OBJECT pdo, const USB_DEVICE_DESCRIPTOR& descriptor) VEL_EXCLUDES(lock_);
  // The device that arrived with the PDO leaves; nothing for a PDO it never heard of.
  void Left(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);

 private:
  core::Lock lock_;
  std::map<PDEVICE_OBJECT, setup_api::UsbArrival> devices_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::host
