#pragma once

// The USB layer as the rest of the driver calls it. The UsbPhy object itself is the layer's
// own; other modules hold it only as the adapter's UsbPhyHandle.

#include "driver/usb/phy_bind.h"
#include "platform/kernel/io/io.h"

struct UsbPhy;

// A caller's buffer for a vendor request or an IDMA write.
struct UsbBufferRecord {
  PVOID Data;
  ULONG Length;
};

ULONG UsbPhyBind(BindInput* input, BindOutput* output);
void UsbPhyUnbind(PVOID phy_context);
// The bind's PhySend: 0 completed at once, 2 pending, 1 pipe stopped or refused by the lower
// driver, 3 no send resource. With 0 and 2 the buffer comes back through UserSendComplete;
// with 1 and 3 it stays the caller's and never comes back.
ULONG UsbPhySend(PVOID phy_context, TxBuffer* buffer, PVOID send_context);

// Operations 0, 5 and 7 (IN) and 1, 3, 4 and 14 (OUT); any other is refused before anything is
// sent. Both forms fail at once while the layer's state word is not 0. After an IN request with
// data the record's Length is the bytes the device answered, which may be fewer than asked.
NTSTATUS UsbPhyVendorRequest(UsbPhy* phy, USHORT operation, USHORT index, UsbBufferRecord* buffer);
NTSTATUS UsbPhyVendorRequestEx(UsbPhy* phy, BOOLEAN out, USHORT value, USHORT index,
                               UsbBufferRecord* buffer);

// One buffer on the IDMA pipe; waits up to 1 second for its completion. 0 written, 1 failed or
// pipe stopped, 2 still in flight after the second (the buffer is still the device's: see
// below), 3 no send resource.
NTSTATUS UsbPhyIdmaWrite(UsbPhy* phy, UsbBufferRecord* buffer);
// Waits without limit until no IDMA write is in flight, so that a caller whose write came
// back with 2 may reuse its buffer.
void UsbPhyIdmaWaitForWrites(UsbPhy* phy);

NTSTATUS UsbPhyDownloadFirmware(UsbPhy* phy);
NTSTATUS UsbPhyDownloadFpga(UsbPhy* phy, const UCHAR* image, ULONG length);

// device_state: NdisDeviceStateD0 (1) or NdisDeviceStateD3 (4); other states do nothing.
// These three report no status: a pipe that fails to start again in them stops the driver, as
// a device failure does.
void UsbPhySetPower(UsbPhy* phy, ULONG device_state, const UCHAR* fpga_image, ULONG fpga_length);
void UsbPhySetIsoRate(UsbPhy* phy, ULONG line_rate_kbps);
void UsbPhyRefreshPipes(UsbPhy* phy);
// Aborts the interrupt pipe's transfers, resets the pipe and sends fresh transfers down. The
// line state machine calls it at each hard reset, while the DSP is held in reset: whatever the
// pipe had out is void then, and a transfer lost below the driver (one that never completes)
// would otherwise keep every later DSP message, the boot message first, from the driver for
// good. Nothing happens while the pipe or the driver is stopped.
void UsbPhyRestartInterrupt(UsbPhy* phy);
