// The Ethernet adapter's miniport frame: the shared frame (atmusb_frame.h) with an NDIS 5.0
// 802.3 miniport, its own record and parameter table, and the RFC 1483 encapsulation in place
// of the WAN side. No WAN information and no TAPI line: Initialize ends with the line state
// machine's start.

#include "driver/miniport/atmusb.h"
#include "driver/miniport/atmusb_frame.h"
#include "driver/files/data_files.h"
#include "driver/files/registry_parameters.h"
#include "driver/lan/rfc1483.h"

namespace {

// The cast goes through the LAN record type because `record` is the untyped start of the whole
// record; the compiler then finds the common part wherever it lies inside.
ATMUSB_ADAPTER* LanCommonPart(PVOID record) { return static_cast<ATMUSB_LAN_INSTANCE*>(record); }

// Runs before the first step that can end in a teardown, since LanAfterCallbackLock takes this
// queue's lock on each one.
void LanPrepare(PVOID record) { Rfc1483InitializeSendQueue(static_cast<ATMUSB_LAN_INSTANCE*>(record)); }

BOOLEAN LanReadParameters(PVOID record, NDIS_HANDLE configuration_context) {
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(record);
  AtmUsbSetLanCircuit(adapter);
  return Rfc1483ReadRegistryParameters(adapter, configuration_context);
}

void LanAfterPnpHook(PVOID record) {
  const auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(record);
  // ConfigFlags is filled by CfgReadAdslConfigFile, after the parameters are read, so an earlier
  // hook would still see zero. The comparison keeps a mask bit above the low byte from being lost
  // in a BOOLEAN.
  g_Driver.PppoeOnlyStatistics = (adapter->Files.ConfigFlags & kConfigFlagPppoeStatisticsOnly) != 0 ? TRUE : FALSE;
}

BOOLEAN LanBind(PVOID record, PhyBindRoutine phy_bind, PDEVICE_OBJECT physical) {
  return Rfc1483Bind(static_cast<ATMUSB_LAN_INSTANCE*>(record), phy_bind, physical);
}

// Called on every teardown, even when the start failed before LanBind, so Rfc1483Unbind also gets
// records on which nothing was bound.
void LanUnbind(PVOID record, bool) { Rfc1483Unbind(static_cast<ATMUSB_LAN_INSTANCE*>(record)); }

void LanAfterCallbackLock(PVOID record) {
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(record);
  // Taking and releasing the lock waits out a holder still inside the queue before it is freed.
  NdisAcquireSpinLock(&adapter->SendQueue1483.Lock);
  NdisReleaseSpinLock(&adapter->SendQueue1483.Lock);
  Rfc1483FreeSendQueue(adapter);
}

// Initialised by position, so the order must follow AtmUsbAdapterKind. With KeepsDriverDesc FALSE
// no description buffer is allocated, and ReadDriverDesc drops what it reads.
const AtmUsbAdapterKind kLanKind = {
    NdisMedium802_3, sizeof(ATMUSB_LAN_INSTANCE), kLanDriverVersion, FALSE, LanCommonPart, LanPrepare,
    LanReadParameters, LanAfterPnpHook, LanBind, LanUnbind, nullptr, LanAfterCallbackLock, nullptr,
};

}  // namespace

NTSTATUS LanDriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path) {
  NDIS50_MINIPORT_CHARACTERISTICS characteristics{};
  characteristics.MajorNdisVersion = 5;
  characteristics.MinorNdisVersion = 0;
  characteristics.HaltHandler = AtmUsbLanHalt;
  characteristics.InitializeHandler = AtmUsbLanInitialize;
  characteristics.QueryInformationHandler = Rfc1483QueryInformation;
  characteristics.SetInformationHandler = Rfc1483SetInformation;
  characteristics.SendHandler = Rfc1483Send;
  characteristics.TransferDataHandler = Rfc1483TransferData;
  // The registration takes an NDIS 4.0 pointer; the size passed tells NDIS that the longer 5.0
  // table follows. The hang and reset handlers are filled in there.
  return AtmUsbRegisterDriver(driver_object, registry_path, &characteristics, sizeof characteristics);
}

NDIS_STATUS AtmUsbLanInitialize(PNDIS_STATUS, PUINT selected_medium_index, PNDIS_MEDIUM medium_array,
                                UINT medium_array_size, NDIS_HANDLE miniport_adapter_handle,
                                NDIS_HANDLE wrapper_configuration_context) {
  return AtmUsbInitializeAdapter(kLanKind, selected_medium_index, medium_array, medium_array_size,
                                 miniport_adapter_handle, wrapper_configuration_context);
}

// The context is the record's start, as given to NdisMSetAttributesEx, not its common part.
void AtmUsbLanHalt(NDIS_HANDLE miniport_adapter_context) { AtmUsbHaltAdapter(kLanKind, miniport_adapter_context); }
