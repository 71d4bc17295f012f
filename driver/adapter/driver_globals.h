#pragma once

// The values that belong to the driver rather than to its one adapter. Every timer, work item,
// completion routine and control request tests `Stopped` first; the adapter pointer is cleared
// when the record is freed, so a late caller finds no adapter and does nothing.

#include "driver/adapter/shared_word.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_ADAPTER;

struct DriverGlobals {
  // Written by Initialize and Halt on the Plug and Play thread, read by every other.
  SharedWord<ATMUSB_ADAPTER*> Adapter;
  // Set by Halt and Shutdown, by the USB layer at unbind and when a USB request fails with an
  // error-class status; cleared by Initialize and by a power-up.
  volatile LONG Stopped;
  // Set while the line poll's work item is queued or running.
  volatile LONG PollRunning;
  // The device's bcdDevice as the USB layer first saw it since the driver was loaded, or the
  // low 16 bits of `DriverParam` when its bit 31 is set.
  USHORT DeviceRevision;
  BOOLEAN DeviceRevisionKnown;
  // Set by the USB layer after it loaded the microcontroller firmware into a blank device.
  BOOLEAN BlankDevice;
  UCHAR PppFix;
  // The Ethernet adapter's configuration-file flag bit 0: the frame and cell counters see only
  // PPPoE frames.
  BOOLEAN PppoeOnlyStatistics;
  // Configuration-file flag bit 1 and bits 2-3.
  BOOLEAN InfoEntries;
  UCHAR OamFilterMode;
  // As the USB layer's power work last set it.
  DEVICE_POWER_STATE DevicePower;
  PDRIVER_OBJECT DriverObject;
  PDRIVER_DISPATCH SavedPnpDispatch;
  PDEVICE_OBJECT LowerDevice;
  BOOLEAN PnpStopping;
  PDEVICE_OBJECT ControlDevice;
  volatile LONG ControlOpenCount;
  NDIS_HANDLE WrapperHandle;
  // The adapter's description from the registry value "DriverDesc": an ANSI buffer of 255
  // bytes (tag CVLu), truncated to fit, with its length.
  PCHAR DriverDesc;
  ULONG DriverDescLength;
  // The wrapper's unload routine, which the driver's own runs after it.
  PDRIVER_UNLOAD WrapperUnload;
};

// One per driver module: each network driver links its own copy of the modules.
extern DriverGlobals g_Driver;

// The stopped flag as every path tests it: written with interlocked exchanges from several
// threads, so it is read as one too.
inline bool DriverStopped() { return InterlockedCompareExchange(&g_Driver.Stopped, 0, 0) != 0; }
