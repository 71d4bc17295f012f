#pragma once

// The Ethernet adapter's encapsulation: the system's Ethernet frames over the adapter's one ATM
// VC as RFC 2684 traffic by `Rfc1483Mode` (0 LLC bridged, 1 VC-multiplexed bridged, 2 LLC
// routed, 3 VC-multiplexed routed), with the send queue for packets that find no transmit
// buffer, the short-frame pad, the local ARP answer and made-up Ethernet header of the routed
// modes, the receive path with its MAC filter, TransferData, and the NDIS requests.

#include "driver/usb/phy_bind.h"
#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_ADAPTER;
struct ATMUSB_LAN_INSTANCE;

inline constexpr ULONG kRfc1483MaxSdu = 1528;

// Packet filter bits the adapter takes (NDIS packet types).
inline constexpr ULONG kRfc1483FilterDirected = 0x01;
inline constexpr ULONG kRfc1483FilterMulticast = 0x02;
inline constexpr ULONG kRfc1483FilterAllMulticast = 0x04;
inline constexpr ULONG kRfc1483FilterBroadcast = 0x08;
inline constexpr ULONG kRfc1483FilterPromiscuous = 0x20;
inline constexpr ULONG kRfc1483FilterSupported = 0x2F;

// What the first byte of a packet's miniport-reserved area says with the PPPoE-only statistics.
inline constexpr UCHAR kRfc1483PppoeMark = 0xDC;

// Chooses the header by mode (any other mode fails), builds the ATM layer and the VC, then the
// pad buffer (whose failure only leaves short frames unpadded).
BOOLEAN Rfc1483Bind(ATMUSB_LAN_INSTANCE* adapter, PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device);
// Fails every queued packet, destroys the ATM layer, frees the pad buffer. Also undoes a bind
// that failed half-way.
void Rfc1483Unbind(ATMUSB_LAN_INSTANCE* adapter);
// The queue's lock must exist before anything can send.
void Rfc1483InitializeSendQueue(ATMUSB_LAN_INSTANCE* adapter);
void Rfc1483FreeSendQueue(ATMUSB_LAN_INSTANCE* adapter);

NDIS_STATUS Rfc1483Send(NDIS_HANDLE miniport_adapter_context, PNDIS_PACKET packet, UINT flags);
void Rfc1483SendComplete(PVOID user_context, PVOID packet);

void Rfc1483Receive(PVOID user_context, PVOID vc_context, RxBuffer* buffer, UCHAR uu, UCHAR cpi);
void Rfc1483ReceiveDeferred(ATMUSB_ADAPTER* adapter, PVOID buffer);
// TRUE: drop.
BOOLEAN Rfc1483FilterFrame(ATMUSB_LAN_INSTANCE* adapter, const UCHAR* destination);
void Rfc1483ArpReply(ATMUSB_LAN_INSTANCE* adapter, PNDIS_PACKET packet);

NDIS_STATUS Rfc1483TransferData(PNDIS_PACKET packet, PUINT bytes_transferred, NDIS_HANDLE miniport_adapter_context,
                                NDIS_HANDLE miniport_receive_context, UINT byte_offset, UINT bytes_to_transfer);
NDIS_STATUS Rfc1483QueryInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid, PVOID information_buffer,
                                    ULONG information_buffer_length, PULONG bytes_written, PULONG bytes_needed);
NDIS_STATUS Rfc1483SetInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid, PVOID information_buffer,
                                  ULONG information_buffer_length, PULONG bytes_read, PULONG bytes_needed);
