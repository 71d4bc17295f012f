#pragma once

// What a WAN miniport and NDISWAN exchange besides the packets of ndis.h: the link records of
// the WAN status indications and of the link requests, and the 32-bit handles in them.
//
// Every handle field in these records (and in the TAPI records of ndis_tapi.h) is 32 bits wide,
// as the records' sizes say. A miniport names its own objects there (its link as NdisLinkHandle,
// its line and call as hdLine and hdCall) by values it takes from NDIS's handle table with
// NdisMCreateWanHandle; NDISWAN's link context and TAPI's htLine and htCall come from the same
// table. A value is only ever resolved through the table, never used as an address.

#include "platform/kernel/ndis/ndis.h"

using NDIS_WAN_HANDLE = ULONG;

// The send and receive calls of ndis.h take link handles at pointer width; these carry the
// 32-bit values across.
inline NDIS_HANDLE NdisWanHandleToNdisHandle(NDIS_WAN_HANDLE handle) {
  return reinterpret_cast<NDIS_HANDLE>(static_cast<ULONG_PTR>(handle));
}
inline NDIS_WAN_HANDLE NdisHandleToNdisWanHandle(NDIS_HANDLE handle) {
  return static_cast<NDIS_WAN_HANDLE>(reinterpret_cast<ULONG_PTR>(handle));
}

// A value for object, owned by the adapter; it stays valid until NdisMCloseWanHandle and is
// reported when the driver unloads without closing it. 0 when the handle is not the adapter's.
NDIS_WAN_HANDLE NdisMCreateWanHandle(NDIS_HANDLE miniport_adapter_handle, PVOID object);
// The object named by a live value of this driver, or null: a stale, forged or foreign value
// names nothing.
PVOID NdisMLookupWanHandle(NDIS_WAN_HANDLE handle);
void NdisMCloseWanHandle(NDIS_WAN_HANDLE handle);

enum NDIS_WAN_QUALITY : ULONG {
  NdisWanRaw = 0,
  NdisWanErrorControl = 1,
  NdisWanReliable = 2,
};

enum NDIS_WAN_MEDIUM_SUBTYPE : ULONG {
  NdisWanMediumHub = 0,
  NdisWanMediumX_25 = 1,
  NdisWanMediumIsdn = 2,
  NdisWanMediumSerial = 3,
  NdisWanMediumFrameRelay = 4,
};

// The buffer of NDIS_STATUS_WAN_LINE_UP. LinkSpeed is in units of 100 bit/s. NDISWAN writes its
// own context for the link into NdisLinkContext during the indication (a line-up that already
// carries one updates that link) and passes it with every receive.
struct NDIS_WAN_LINE_UP {
  ULONG LinkSpeed;
  ULONG Quality;
  USHORT SendWindow;
  USHORT Reserved;
  NDIS_WAN_HANDLE ConnectionWrapperID;
  NDIS_WAN_HANDLE NdisLinkHandle;
  NDIS_WAN_HANDLE NdisLinkContext;
};
static_assert(sizeof(NDIS_WAN_LINE_UP) == 24);

// The buffer of NDIS_STATUS_WAN_LINE_DOWN.
struct NDIS_WAN_LINE_DOWN {
  NDIS_WAN_HANDLE NdisLinkContext;
};
static_assert(sizeof(NDIS_WAN_LINE_DOWN) == 4);

inline constexpr ULONG WAN_ERROR_CRC = 0x01;
inline constexpr ULONG WAN_ERROR_FRAMING = 0x02;
inline constexpr ULONG WAN_ERROR_HARDWAREOVERRUN = 0x04;
inline constexpr ULONG WAN_ERROR_BUFFEROVERRUN = 0x08;
inline constexpr ULONG WAN_ERROR_TIMEOUT = 0x10;
inline constexpr ULONG WAN_ERROR_ALIGNMENT = 0x20;

// The buffer of NDIS_STATUS_WAN_FRAGMENT: a frame of the link was lost.
struct NDIS_WAN_FRAGMENT {
  NDIS_WAN_HANDLE NdisLinkContext;
  ULONG Errors;
};
static_assert(sizeof(NDIS_WAN_FRAGMENT) == 8);

// OID_WAN_SET_LINK_INFO and OID_WAN_GET_LINK_INFO: the link's framing as PPP negotiated it.
struct NDIS_WAN_SET_LINK_INFO {
  NDIS_WAN_HANDLE NdisLinkHandle;
  ULONG MaxSendFrameSize;
  ULONG MaxRecvFrameSize;
  ULONG HeaderPadding;
  ULONG TailPadding;
  ULONG SendFramingBits;
  ULONG RecvFramingBits;
  ULONG SendCompressionBits;
  ULONG RecvCompressionBits;
  ULONG SendACCM;
  ULONG RecvACCM;
};
static_assert(sizeof(NDIS_WAN_SET_LINK_INFO) == 44);
using NDIS_WAN_GET_LINK_INFO = NDIS_WAN_SET_LINK_INFO;

// OID_WAN_GET_STATS_INFO.
struct NDIS_WAN_GET_STATS_INFO {
  NDIS_WAN_HANDLE NdisLinkHandle;
  ULONG BytesSent;
  ULONG BytesRcvd;
  ULONG FramesSent;
  ULONG FramesRcvd;
  ULONG CRCErrors;
  ULONG TimeoutErrors;
  ULONG AlignmentErrors;
  ULONG SerialOverrunErrors;
  ULONG FramingErrors;
  ULONG BufferOverrunErrors;
  ULONG BytesTransmittedUncompressed;
  ULONG BytesReceivedUncompressed;
  ULONG BytesTransmittedCompressed;
  ULONG BytesReceivedCompressed;
};
static_assert(sizeof(NDIS_WAN_GET_STATS_INFO) == 60);

// OID_WAN_QUALITY_OF_SERVICE names its link in the first 4 bytes and is answered in them.
struct NDIS_WAN_QUALITY_OF_SERVICE {
  ULONG Value;
};
static_assert(sizeof(NDIS_WAN_QUALITY_OF_SERVICE) == 4);
