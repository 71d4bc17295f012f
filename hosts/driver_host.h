#pragma once

// The host a driver module runs under in the kernel host, chosen by what its entry registers:
// a miniport goes to the NDIS host (WanHost, with the WAN or the 802.3 medium by the miniport's
// flags, and the modem, line and far end behind it); a driver that registers none is loaded
// again as a WDM driver on a USB bus of its own, whose AddDevice, if it has one, gets the bus's
// devices.

#include <memory>
#include <string>

#include "hosts/wan_host.h"
#include "platform/kernel/kernel.h"

namespace velarion::host {

class DriverHost {
 public:
  virtual ~DriverHost() = default;
  // The simulated modem goes onto the bus, blank or loaded as the options said.
  virtual void PlugInModem() = 0;
  // Every device leaves the bus (a surprise removal).
  virtual void UnplugModem() = 0;
  // One line for the log: which host took the driver and how.
  virtual std::string Description() const = 0;
};

// Null (with the reason) when the driver registered a miniport that failed to load, or when its
// entry failed as a WDM driver too. `wan` is for the NDIS host; of it the WDM host takes only
// whether the modem starts blank and whether the device tree hears of its bus's devices.
std::unique_ptr<DriverHost> LoadDriverHost(kernel::Kernel& kernel, const std::string& name, PDRIVER_INITIALIZE entry,
                                           const WanHostOptions& wan, std::string* error);

}  // namespace velarion::host
