#pragma once

// The WAN miniport's frame: the driver entry, the handlers NDIS calls for the one adapter
// (initialise, halt, shutdown, check for hang, reset), the zero-delay callback queue that moves
// received data out of USB completion context, and the Plug and Play hook. The data path
// handlers (WAN send, query, set) are the encapsulation's (driver/wan/rfc2364.h).

#include "driver/adapter/miniport_hooks.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_ADAPTER;

NTSTATUS DriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path);

NDIS_STATUS AtmUsbInitialize(PNDIS_STATUS open_error_status, PUINT selected_medium_index,
                             PNDIS_MEDIUM medium_array, UINT medium_array_size,
                             NDIS_HANDLE miniport_adapter_handle,
                             NDIS_HANDLE wrapper_configuration_context);
void AtmUsbHalt(NDIS_HANDLE miniport_adapter_context);
void AtmUsbShutdown(PVOID shutdown_context);
BOOLEAN AtmUsbCheckForHang(NDIS_HANDLE miniport_adapter_context);
NDIS_STATUS AtmUsbReset(PBOOLEAN addressing_reset, NDIS_HANDLE miniport_adapter_context);

// The Ethernet adapter's entry and its frame's handlers (its data path is the encapsulation's,
// driver/lan/rfc1483.h).
NTSTATUS LanDriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path);
NDIS_STATUS AtmUsbLanInitialize(PNDIS_STATUS open_error_status, PUINT selected_medium_index,
                                PNDIS_MEDIUM medium_array, UINT medium_array_size,
                                NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE wrapper_configuration_context);
void AtmUsbLanHalt(NDIS_HANDLE miniport_adapter_context);

// OID_PNP_SET_POWER: for D3 the line poll stops; the USB layer changes the power with the FPGA
// image; for D0 the line state machine starts again from hard reset in 10 s and the driver is no
// longer stopped.
void AtmUsbSetDevicePower(ATMUSB_ADAPTER* adapter, ULONG state);

// Runs routine(adapter, context) from the adapter's 0 ms miniport timer, oldest first
// (MiniportHooks::QueueCallback).
BOOLEAN AtmUsbQueueMiniportCallback(ATMUSB_ADAPTER* adapter, AtmUsbMiniportCallback routine,
                                    PVOID context, AtmUsbMiniportCallback discard = nullptr);

// The answer to OID_PNP_CAPABILITIES: from `PowerSupport` and the device revision.
NDIS_STATUS AtmUsbCheckPnpCapabilities();

// The frame's answers to the encapsulations' calls; Initialize puts them in the record before the
// bind, and a test that builds a record by hand may take them too.
extern const MiniportHooks kAtmUsbMiniportHooks;

void AtmUsbHookPnpDispatch(PDRIVER_OBJECT driver_object, PDEVICE_OBJECT lower_device);
NTSTATUS AtmUsbPnpDispatch(PDEVICE_OBJECT device_object, PIRP irp);
