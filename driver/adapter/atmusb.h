#pragma once

// The WAN miniport's frame: the driver entry, the handlers NDIS calls for the one adapter
// (initialise, halt, shutdown, check for hang, reset), the zero-delay callback queue that moves
// received data out of USB completion context, and the Plug and Play hook. The data path
// handlers (WAN send, query, set) are the encapsulation's (driver/wan/rfc2364.h).

#include "platform/kernel/io.h"
#include "platform/kernel/ndis.h"

struct ATMUSB_INSTANCE;

NTSTATUS DriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path);

NDIS_STATUS AtmUsbInitialize(PNDIS_STATUS open_error_status, PUINT selected_medium_index,
                             PNDIS_MEDIUM medium_array, UINT medium_array_size,
                             NDIS_HANDLE miniport_adapter_handle,
                             NDIS_HANDLE wrapper_configuration_context);
void AtmUsbHalt(NDIS_HANDLE miniport_adapter_context);
void AtmUsbShutdown(PVOID shutdown_context);
BOOLEAN AtmUsbCheckForHang(NDIS_HANDLE miniport_adapter_context);
NDIS_STATUS AtmUsbReset(PBOOLEAN addressing_reset, NDIS_HANDLE miniport_adapter_context);

// Runs routine(adapter, context) from the adapter's 0 ms miniport timer, oldest first. FALSE
// when the entry cannot be allocated (the caller then undoes what it meant to hand over).
using AtmUsbMiniportCallback = void (*)(ATMUSB_INSTANCE* adapter, PVOID context);
BOOLEAN AtmUsbQueueMiniportCallback(ATMUSB_INSTANCE* adapter, AtmUsbMiniportCallback routine,
                                    PVOID context);

// The answer to OID_PNP_CAPABILITIES: from `PowerSupport` and the device revision.
NDIS_STATUS AtmUsbCheckPnpCapabilities();

void AtmUsbHookPnpDispatch(PDRIVER_OBJECT driver_object, PDEVICE_OBJECT lower_device);
NTSTATUS AtmUsbPnpDispatch(PDEVICE_OBJECT device_object, PIRP irp);
