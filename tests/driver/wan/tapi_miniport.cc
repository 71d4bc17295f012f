/*
 * Puts a small NDIS WAN miniport around the TAPI functions of the driver. Initialize builds the
 * adapter record from tapi_miniport, publishes it in g_Driver and calls TapiInitialize last, when
 * the fields are filled. Query and Set then route by OID range, and Halt takes things down in the
 * reverse order. The record is reached through both the NDIS context and g_Driver.Adapter, so the
 * two must be set and cleared together.
 */
#include "tests/driver/wan/tapi_miniport.h"

#include "driver/adapter/adapter.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/pool.h"
#include "tests/driver/wan/pppoe_double.h"
#include "tests/support/wan_miniport.h"

namespace velarion::testing {

TapiMiniportSettings tapi_miniport;

namespace {

constexpr ULONG kTag = kernel::PoolTag("CVLn");

// Shared by Halt and by an Initialize whose TAPI set-up failed. The global pointer is cleared
// before the memory goes, and the PPPoE client is just unhooked, because it belongs to the test
// double.
void FreeAdapter(ATMUSB_INSTANCE* adapter) {
  adapter->Pppoe = nullptr;
  g_Driver.Adapter = nullptr;
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
}

NDIS_STATUS Initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT count, NDIS_HANDLE handle,
                       NDIS_HANDLE) {
  ATMUSB_INSTANCE* adapter = nullptr;
  NDIS_STATUS status = StartWanAdapter(selected, mediums, count, handle, kTag, &adapter);
  if (status != NDIS_STATUS_SUCCESS) return status;
  AtmUsbSetWanCircuit(adapter);
  adapter->MiniportAdapterHandle = handle;
  adapter->Rfc2364Mode = tapi_miniport.mode;
  adapter->DownstreamRate = tapi_miniport.downstream_rate;
  adapter->Line.State = tapi_miniport.line_state;
  adapter->WanInfo.MaxFrameSize = 1500;
  adapter->WanInfo.MaxTransmit = 1;
  adapter->WanInfo.HeaderPadding = 22;
  adapter->WanInfo.TailPadding = 4;
  adapter->WanInfo.Endpoints = 1;
  adapter->WanInfo.FramingBits = 0x80000700;
  if (adapter->Rfc2364Mode >= 2) {
    adapter->Pppoe = PppoeDoubleClient();
    adapter->PppoeDiscovery = PppoeDoubleDiscovery();
  }
  g_Driver.Adapter = adapter;
  // Halt leaves this flag at 1, and the supervision ends a connected call while it is set, so a
  // new bind has to clear it.
  g_Driver.Stopped = 0;
  TAPI_LINE_DATA line_data{"ISDN", tapi_miniport.line_name, "1-1-0 1-2-1"};
  status = TapiInitialize(adapter, &line_data);
  if (status != NDIS_STATUS_SUCCESS) FreeAdapter(adapter);
  return status;
}

void Halt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  // Raised before the links are closed and the block is freed, so that a supervision round running
  // meanwhile already sees the driver as stopped.
  InterlockedExchange(&g_Driver.Stopped, 1);
  if (tapi_miniport.close_links_at_halt) TapiCloseAllLinks(adapter, TRUE);
  // The TAPI block hangs off the adapter record, so it has to be freed while that record still
  // exists.
  TapiFree(adapter);
  FreeAdapter(adapter);
}

NDIS_STATUS Query(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  *written = *needed = 0;
  // Both ends of the range are included, so an identifier that no TAPI request uses is still
  // passed on and gets its refusal from the TAPI line.
  if (oid >= OID_TAPI_FIRST && oid <= OID_TAPI_LAST) {
    return TapiQueryInformation(adapter, oid, buffer, length, written, needed);
  }
  if (oid != OID_WAN_GET_INFO) return NDIS_STATUS_NOT_SUPPORTED;
  if (length < sizeof(NDIS_WAN_INFO)) {
    *needed = sizeof(NDIS_WAN_INFO);
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  NdisMoveMemory(buffer, &adapter->WanInfo, sizeof(NDIS_WAN_INFO));
  *written = sizeof(NDIS_WAN_INFO);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Set(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG needed) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  *read = *needed = 0;
  if (oid >= OID_TAPI_FIRST && oid <= OID_TAPI_LAST) {
    return TapiSetInformation(adapter, oid, buffer, length, read, needed);
  }
  return NDIS_STATUS_NOT_SUPPORTED;
}

// The line's tests carry no frames.
NDIS_STATUS WanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

}  // namespace

NTSTATUS TapiTestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  return RegisterWanMiniport(driver, registry_path,
                             {.Initialize = Initialize,
                              .Halt = Halt,
                              .QueryInformation = Query,
                              .SetInformation = Set,
                              .WanSend = WanSend});
}

}  // namespace velarion::testing
