#pragma once

// Which driver a device on the bus goes to: the hosts' stand-in for the installed INF files.
// The blank controller (the simulated modem's own identity, since the system names none) goes
// to the firmware loader when one is installed, else to the network driver, which loads it
// itself; the identities of the loaded modem go to the network driver.

#include "platform/kernel/usb/usb.h"

namespace velarion::host {

enum class BoundDriver { None, Loader, Network };

BoundDriver DriverFor(const USB_DEVICE_DESCRIPTOR& descriptor, bool loader_installed);

}  // namespace velarion::host
