#pragma once

// The USB layer as the rest of the driver calls it. The UsbPhy object itself is the layer's
// own; other modules hold it only as the adapter's UsbPhyHandle.

#include "driver/usb/phy_bind.h"
#include "platform/kernel/io.h"

struct UsbPhy;

// A caller's buffer for a vendor request or an IDMA write.
struct UsbBufferRecord {
  PVOID Data;
  ULONG Length;
};

ULONG UsbPhyBind(BindInput* input, BindOutput* output);
void UsbPhyUnbind(PVOID phy_context);

// Operations 0, 5 and 7 (IN) and 1, 3, 4 and 14 (OUT); any other is refused before anything is
// sent. Both forms fail at once while the layer's state word is not 0.
NTSTATUS UsbPhyVendorRequest(UsbPhy* phy, USHORT operation, USHORT index, UsbBufferRecord* buffer);
NTSTATUS UsbPhyVendorRequestEx(UsbPhy* phy, BOOLEAN out, USHORT value, USHORT index,
                               UsbBufferRecord* buffer);

// One buffer on the IDMA pipe; waits up to 1 second for its completion.
NTSTATUS UsbPhyIdmaWrite(UsbPhy* phy, UsbBufferRecord* buffer);

NTSTATUS UsbPhyDownloadFirmware(UsbPhy* phy);
NTSTATUS UsbPhyDownloadFpga(UsbPhy* phy, const UCHAR* image, ULONG length);

// device_state: NdisDeviceStateD0 (1) or NdisDeviceStateD3 (4); other states do nothing.
void UsbPhySetPower(UsbPhy* phy, ULONG device_state, const UCHAR* fpga_image, ULONG fpga_length);
void UsbPhySetIsoRate(UsbPhy* phy, ULONG line_rate_kbps);
void UsbPhyRefreshPipes(UsbPhy* phy);
