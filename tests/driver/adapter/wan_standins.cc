// FIXME: stand-ins for the encapsulation's and the TAPI line's entry points until those land;
// the lifecycle tests link them in place of driver/wan. The bind builds the ATM layer and the
// VC with VC-multiplexed PPP (no header), which is all Initialize and Halt need; received frames
// go back to the pool, sends and calls are refused.

#include "driver/adapter/adapter.h"
#include "driver/adapter/atmusb.h"
#include "driver/atm/atmuni.h"
#include "driver/line/line_poll.h"
#include "driver/wan/rfc2364.h"
#include "driver/wan/tapi.h"

namespace {

void InterruptData(PVOID user_context, InterruptMessageRecord* record) {
  AtmUsbInterruptDataCallback(static_cast<ATMUSB_INSTANCE*>(user_context), record);
}

}  // namespace

BOOLEAN Rfc2364Bind(ATMUSB_INSTANCE* adapter, PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device) {
  const USHORT max_sdu = static_cast<USHORT>(adapter->MTUSize + 64);
  AtmUni* atm = AtmUniCreate(adapter, nullptr, InterruptData, max_sdu, adapter->RxBufferCount, adapter->TxBufferCount,
                             adapter->MiniportAdapterHandle, phy_bind, phy_device, adapter->PermanentAddress,
                             adapter->OutChannel, adapter->InChannel, adapter->MaxDataRate, adapter->IsoNumPackets);
  if (atm == nullptr) return FALSE;
  adapter->AtmUniHandle = atm;
  AtmUniVc* vc = AtmUniCreateVc(adapter, atm, Rfc2364Receive, nullptr);
  if (vc == nullptr ||
      AtmUniActivateVc(vc, adapter->Rfc2364Vpi, adapter->Rfc2364Vci, ATM_UNI_AAL_TYPE_5, max_sdu, nullptr, 0) !=
          ATM_UNI_SUCCESS) {
    AtmUniDestroy(atm);
    adapter->AtmUniHandle = nullptr;
    return FALSE;
  }
  vc->UserContext = vc;
  adapter->Vc = vc;
  return TRUE;
}

void Rfc2364Unbind(ATMUSB_INSTANCE* adapter) {
  if (adapter->AtmUniHandle != nullptr) AtmUniDestroy(adapter->AtmUniHandle);
  adapter->AtmUniHandle = nullptr;
  adapter->Vc = nullptr;
}

void Rfc2364Receive(PVOID, PVOID vc_context, RxBuffer* buffer, UCHAR, UCHAR) {
  AtmUniReturnRxBuffer(static_cast<AtmUniVc*>(vc_context), buffer);
}

NDIS_STATUS Rfc2364WanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

NDIS_STATUS Rfc2364QueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written,
                                    PULONG needed) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  *written = 0;
  *needed = 0;
  if (oid == OID_PNP_CAPABILITIES) return AtmUsbCheckPnpCapabilities();
  if (oid != OID_WAN_GET_INFO) return NDIS_STATUS_NOT_SUPPORTED;
  if (length < sizeof(NDIS_WAN_INFO)) {
    *needed = sizeof(NDIS_WAN_INFO);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  NdisMoveMemory(buffer, &adapter->WanInfo, sizeof(NDIS_WAN_INFO));
  *written = sizeof(NDIS_WAN_INFO);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Rfc2364SetInformation(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG read, PULONG needed) {
  *read = 0;
  *needed = 0;
  return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS TapiInitialize(ATMUSB_INSTANCE*, const TAPI_LINE_DATA*) { return NDIS_STATUS_SUCCESS; }
void TapiCloseAllLinks(ATMUSB_INSTANCE*, BOOLEAN) {}
void TapiFree(ATMUSB_INSTANCE*) {}
