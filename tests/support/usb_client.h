#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/kernel/usb/usb_bus.h"

namespace velarion::testing {

// Plays a driver towards one device on the bus: builds URBs with the platform's builders,
// submits them and waits for their completion on the machine clock.
class UsbClient {
 public:
  UsbClient(kernel::UsbBus& bus, kernel::UsbDeviceId device, core::Clock& clock)
      : bus_(bus), device_(device), clock_(clock) {}

  kernel::UsbDeviceId device() const { return device_; }
  void set_device(kernel::UsbDeviceId device) { device_ = device; }

  // Submits and waits; the URB's status, or USBD_STATUS_PENDING when it did not complete in
  // time (the caller must then abort its pipe before the URB goes away).
  // Bulk does that itself: a transfer that did not complete is aborted and reports pending.
  USBD_STATUS Call(URB& urb, core::Duration timeout = std::chrono::seconds(5));

  // A descriptor read of at most `length` bytes; empty on failure (status in *status).
  std::vector<std::uint8_t> Descriptor(UCHAR type, UCHAR index, USHORT language, ULONG length,
                                       USBD_STATUS* status = nullptr);
  // A vendor request: operation in wValue, argument in wIndex. IN requests resize `data` to
  // what came back.
  USBD_STATUS Vendor(bool in, UCHAR request, USHORT value, USHORT index,
                     std::vector<std::uint8_t>& data);

  // Selects the device's configuration with the given (interface, alternate) pairs; the
  // interface records of the selection stay available until the next one.
  USBD_STATUS SelectConfiguration(const std::vector<std::pair<UCHAR, UCHAR>>& interfaces);
  USBD_STATUS Unconfigure();
  USBD_STATUS SelectInterface(UCHAR interface, UCHAR alternate);
  // The pipe handle of the endpoint in the current selection; null when there is none.
  USBD_PIPE_HANDLE Pipe(UCHAR endpoint) const;
  const USBD_PIPE_INFORMATION* PipeInformation(UCHAR endpoint) const;

  USBD_STATUS Bulk(UCHAR endpoint, std::vector<std::uint8_t>& data, ULONG in_length = 0,
                   core::Duration timeout = std::chrono::seconds(5));
  USBD_STATUS PipeRequest(USHORT function, UCHAR endpoint);

 private:
  kernel::UsbBus& bus_;
  kernel::UsbDeviceId device_;
  core::Clock& clock_;
  std::vector<std::uint8_t> configuration_;
  std::vector<USBD_INTERFACE_INFORMATION> interfaces_;
  USBD_CONFIGURATION_HANDLE configuration_handle_ = nullptr;
};

}  // namespace velarion::testing
