#pragma once

// The adapter's status-word bits that the USB layer and the IDMA boot keep: 0x08 low USB
// bandwidth, 0x10 a line rate above what the isochronous input can carry.

#include "platform/core/win_types.h"

struct ATMUSB_ADAPTER;

void AtmUsbSetLowBandwidthFlag(ATMUSB_ADAPTER* adapter);
void AtmUsbClearLowBandwidthFlag(ATMUSB_ADAPTER* adapter);
void AtmUsbSetRateOverflowFlag(ATMUSB_ADAPTER* adapter);
void AtmUsbClearRateOverflowFlag(ATMUSB_ADAPTER* adapter);
// Sets the low-bandwidth bit when MaxDataRate exceeds the free bandwidth; never clears it.
void AtmUsbCheckBusBandwidth(ATMUSB_ADAPTER* adapter, ULONG free_bandwidth);
