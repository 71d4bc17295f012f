#pragma once

// The WAN encapsulation: PPP frames between NDISWAN and the adapter's one ATM VC, as RFC 2364
// (LLC or VC-multiplexed) in `Rfc2364Mode` 0 and 1, and as PPPoE inside RFC 2684 bridged
// Ethernet (LLC or VC-multiplexed) in modes 2 and 3 with the PPPoE client (pppoe.h). Also the
// miniport's query and set handlers, which pass every OID_TAPI_* request to the TAPI line.

#include "driver/atm/atmuni.h"
#include "driver/usb/phy_bind.h"
#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_ADAPTER;
struct ATMUSB_INSTANCE;

// Builds the ATM layer (which binds and starts the USB layer through phy_bind) and the VC.
BOOLEAN Rfc2364Bind(ATMUSB_INSTANCE* adapter, PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device);
void Rfc2364Unbind(ATMUSB_INSTANCE* adapter);
// The VC's framing hook (atmuni.h): TXFF03 and the PPPoE session header around a WAN packet.
BOOLEAN Rfc2364Framing(PVOID vc_context, PNDIS_WAN_PACKET packet, BOOLEAN no_pppoe, AtmUniFraming* framing,
                       PUCHAR short_frame);

NDIS_STATUS Rfc2364WanSend(NDIS_HANDLE miniport_adapter_context, NDIS_HANDLE ndis_link_handle,
                           PNDIS_WAN_PACKET packet);

// The VC's receive handler, at DISPATCH_LEVEL in the USB completion; it hands the frame on to
// Rfc2364ReceiveDeferred through the adapter's callback queue.
void Rfc2364Receive(PVOID user_context, PVOID vc_context, RxBuffer* buffer, UCHAR uu, UCHAR cpi);
void Rfc2364ReceiveDeferred(ATMUSB_ADAPTER* adapter, PVOID buffer);

NDIS_STATUS Rfc2364QueryInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid,
                                    PVOID information_buffer, ULONG information_buffer_length,
                                    PULONG bytes_written, PULONG bytes_needed);
NDIS_STATUS Rfc2364SetInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid,
                                  PVOID information_buffer, ULONG information_buffer_length,
                                  PULONG bytes_read, PULONG bytes_needed);
