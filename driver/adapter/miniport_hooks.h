#pragma once

// Calls from the encapsulations (driver/wan, driver/lan) up to the miniport frame that sits above
// them: the 0 ms callback queue that takes a received frame out of USB completion context, and
// the power requests, whose answer and change involve the USB layer and the line state machine
// together. The frame fills them in the adapter's record before it binds, so an encapsulation
// includes nothing of the frame and a test can stand its own queue in.

#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_ADAPTER;

// Runs routine(adapter, context) from the adapter's 0 ms miniport timer, oldest first.
using AtmUsbMiniportCallback = void (*)(ATMUSB_ADAPTER* adapter, PVOID context);

struct MiniportHooks {
  // FALSE when the entry cannot be allocated (the caller then undoes what it meant to hand
  // over). `discard`, when given, runs in place of the routine for an entry still queued at
  // Halt, to give back what the context holds.
  BOOLEAN (*QueueCallback)(ATMUSB_ADAPTER* adapter, AtmUsbMiniportCallback routine, PVOID context,
                           AtmUsbMiniportCallback discard);
  // The answer to OID_PNP_CAPABILITIES.
  NDIS_STATUS (*CheckPnpCapabilities)();
  // OID_PNP_SET_POWER.
  void (*SetDevicePower)(ATMUSB_ADAPTER* adapter, ULONG state);
};

// OID_PNP_QUERY_POWER's answer for a device state: D1 and D2 are refused; D0, D3, unspecified
// and any value past D3 are accepted.
inline BOOLEAN AtmUsbPowerStateAllowed(ULONG state) {
  return state == NdisDeviceStateD1 || state == NdisDeviceStateD2 ? FALSE : TRUE;
}
