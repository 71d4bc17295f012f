// The power requests both network drivers answer alike.

#include "driver/adapter/adapter.h"
#include "driver/adapter/atmusb.h"
#include "driver/line/state_machine.h"
#include "driver/usb/usbphy.h"

namespace {

// In milliseconds, so the first line poll comes ten seconds after power-up.
constexpr ULONG kPowerUpPollDelay = 10000;

}  // namespace

BOOLEAN AtmUsbPowerStateAllowed(ULONG state) {
  return state == NdisDeviceStateD1 || state == NdisDeviceStateD2 ? FALSE : TRUE;
}

// The USB layer takes the new state first, and only for D0 do the forced reset and the poll
// restart follow; other states restart nothing.
void AtmUsbSetDevicePower(ATMUSB_ADAPTER* adapter, ULONG state) {
  if (state == NdisDeviceStateD3 && adapter->TimersInitialised) {
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(&adapter->LinePollTimer, &cancelled);
  }
  UsbPhySetPower(adapter->UsbPhyHandle, state, adapter->Image.FpgaImage, adapter->Image.FpgaLength);
  if (state == NdisDeviceStateD0) {
    SmForceHardReset(adapter);
    if (adapter->TimersInitialised) NdisMSetTimer(&adapter->LinePollTimer, kPowerUpPollDelay);
    // Interlocked because DriverStopped reads this flag from other threads.
    InterlockedExchange(&g_Driver.Stopped, 0);
  }
}

