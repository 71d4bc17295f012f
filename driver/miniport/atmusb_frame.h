#pragma once

// The miniport frame that both network drivers share: the driver entry's registration and the
// control device, Initialize's steps and Halt's, over a record of either kind. What differs
// between the WAN driver and the Ethernet adapter (the medium, the record and its parameter
// table, the encapsulation's bind and unbind, what comes above the adapter) is the kind's.

#include "driver/adapter/adapter.h"
#include "driver/usb/phy_bind.h"
#include "platform/kernel/ndis/ndis.h"

struct AtmUsbAdapterKind {
  NDIS_MEDIUM Medium;
  ULONG RecordSize;
  ULONG Version;
  // Whether the record keeps the registry's `DriverDesc` in a buffer of its own.
  BOOLEAN KeepsDriverDesc;
  // The common part of a record of this kind.
  ATMUSB_ADAPTER* (*CommonPart)(PVOID record);
  // The kind's own locks and queues, before NDIS learns of the record; may be null.
  void (*Prepare)(PVOID record);
  // Points the circuit's view at the record's fields and reads the parameter table; FALSE when
  // the configuration cannot be opened.
  BOOLEAN (*ReadParameters)(PVOID record, NDIS_HANDLE configuration_context);
  // Right after the Plug and Play hook; may be null.
  void (*AfterPnpHook)(PVOID record);
  BOOLEAN (*Bind)(PVOID record, PhyBindRoutine phy_bind, PDEVICE_OBJECT physical);
  // Takes back whatever the bind made, also when it failed half-way (bound false).
  void (*Unbind)(PVOID record, bool bound);
  // Halt's first step for a bound, loaded modem (the WAN driver's TAPI line); may be null.
  void (*HaltUpperEdge)(PVOID record);
  // Halt's step after the callback lock was taken and released; may be null.
  void (*AfterCallbackLock)(PVOID record);
  // Initialize's last step; may be null.
  NDIS_STATUS (*Finish)(PVOID record);
};

// Registers `characteristics` (of `size` bytes) through a new wrapper and creates the control
// device; the driver's unload deletes it again.
NTSTATUS AtmUsbRegisterDriver(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path,
                              NDIS40_MINIPORT_CHARACTERISTICS* characteristics, UINT size);
NDIS_STATUS AtmUsbInitializeAdapter(const AtmUsbAdapterKind& kind, PUINT selected_medium_index,
                                    PNDIS_MEDIUM medium_array, UINT medium_array_size,
                                    NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE wrapper_configuration_context);
void AtmUsbHaltAdapter(const AtmUsbAdapterKind& kind, PVOID record);
