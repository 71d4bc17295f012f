#pragma once

// What the USB layer keeps of the driver it serves, beside the ATM layer's bind (phy_bind.h):
// the driver-wide values it sets and reads (the stopped flag, the device's revision, a blank
// controller, the power state, the line poll's running flag, and the adapter whose status bits
// it keeps) and where the DSP's interrupt messages go. The miniport frame registers them before
// it binds and each bind takes a copy, so the layer never names the driver's globals itself and a
// test binds it over values of its own.

#include "driver/adapter/driver_globals.h"
#include "driver/usb/phy_bind.h"

struct UsbPhyHooks {
  DriverGlobals* Driver;
  // The DSP's messages from the interrupt pipe and the context handed with them. The frame gives
  // the line's handler, so a message goes straight to the line instead of up through the ATM
  // layer and the encapsulation and back down. Null: the bind's own InterruptDataRoutine, with
  // its UserContext.
  PhyInterruptDataRoutine InterruptData;
  PVOID InterruptContext;
};

// Taken by every later bind; a bind with no driver values registered fails. One set per driver
// module, as each module links its own copy of the layer.
void UsbPhySetHooks(const UsbPhyHooks& hooks);
