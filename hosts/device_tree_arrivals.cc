/*
 * Turns the coming and going of a host's device objects into device tree calls. A departure brings
 * only the PDO, so the record each device arrived with is kept under it. The lock covers that map
 * alone; the tree calls run outside it.
 */
#include "hosts/device_tree_arrivals.h"

#include <optional>

namespace velarion::host {

DeviceTreeArrivals::DeviceTreeArrivals() { setup_api::AddUsbHostController(); }

std::string DeviceTreeArrivals::Arrived(PDEVICE_OBJECT pdo, const USB_DEVICE_DESCRIPTOR& descriptor) {
  // Every device of ours stands on the root hub's first port.
  setup_api::UsbArrival arrival{descriptor.idVendor,       descriptor.idProduct,       descriptor.bcdDevice,
                                descriptor.bDeviceClass,   descriptor.bDeviceSubClass, descriptor.bDeviceProtocol,
                                1};
  std::string instance_id = setup_api::UsbDeviceArrived(arrival);
  core::LockGuard guard(lock_);
  devices_[pdo] = arrival;
  return instance_id;
}

void DeviceTreeArrivals::Left(PDEVICE_OBJECT pdo) {
  // Stays empty for an unknown PDO or a second departure.
  std::optional<setup_api::UsbArrival> arrival;
  {
    core::LockGuard guard(lock_);
    if (auto it = devices_.find(pdo); it != devices_.end()) {
      arrival = it->second;
      devices_.erase(it);
    }
  }
  if (arrival) setup_api::UsbDeviceLeft(*arrival);
}

}  // namespace velarion::host
