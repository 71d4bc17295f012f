// The power requests both network drivers answer alike.

#include "driver/adapter/adapter.h"
#include "driver/miniport/atmusb.h"
#include "driver/line/state_machine.h"
#include "driver/usb/usbphy.h"

namespace {

constexpr ULONG kPowerUpPollDelay = 10000;

}  // namespace

void AtmUsbSetDevicePower(ATMUSB_ADAPTER* adapter, ULONG state) {
  if (state == NdisDeviceStateD3 && adapter->TimersInitialised) {
    CountedTimerCancel(&adapter->LinePollRuns, &adapter->LinePollTimer);
  }
  // The power-up clears the stopped flag before the USB layer starts the pipes again, not after
  // it: a pipe whose restart fails stops the driver, and that failure has to stand. Cleared
  // afterwards, it left a running driver on a device that refused every request, and the line
  // went round its hard resets for ever where the failed device would have been replugged.
  if (state == NdisDeviceStateD0) InterlockedExchange(&g_Driver.Stopped, 0);
  UsbPhySetPower(adapter->UsbPhyHandle, state, adapter->Image.FpgaImage, adapter->Image.FpgaLength);
  if (state == NdisDeviceStateD0) {
    SmForceHardReset(adapter);
    if (adapter->TimersInitialised) CountedTimerSet(&adapter->LinePollRuns, &adapter->LinePollTimer, kPowerUpPollDelay);
  }
}

