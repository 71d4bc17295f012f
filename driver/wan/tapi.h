#pragma once

// The TAPI line of the WAN driver: one line device with one address and one call, through
// which dial-up networking "dials" the ADSL link. Requests arrive through the miniport's query
// and set handlers (rfc2364.h); status goes to NDISWAN with NdisMIndicateStatus.

#include "driver/adapter/counted_timers.h"
#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/kernel/ndis/ndis_wan.h"

struct ATMUSB_INSTANCE;
struct TAPI_BLOCK;

// The line's strings, filled by Initialize.
struct TAPI_LINE_DATA {
  const char* ProviderName;  // "ISDN"
  const char* LineName;      // "USBADSL"
  const char* Address;       // "1-1-0 1-2-1"
};

// Allocates the adapter's TAPI block (adapter->Tapi) and sets up the link and its timers.
NDIS_STATUS TapiInitialize(ATMUSB_INSTANCE* adapter, const TAPI_LINE_DATA* line_data);
// Provider shutdown and Halt: when forced (or the driver is stopped) the open line is told it
// went out of service and its call is disconnected; any call still up is ended (PPPoE, the
// line-down, both timers) and the line is closed. Safe on an adapter without a block.
void TapiCloseAllLinks(ATMUSB_INSTANCE* adapter, BOOLEAN forced);
// Cancels the call and supervision timers, closes the block's handles and frees it.
void TapiFree(ATMUSB_INSTANCE* adapter);

NDIS_STATUS TapiQueryInformation(ATMUSB_INSTANCE* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                                 PULONG bytes_written, PULONG bytes_needed);
NDIS_STATUS TapiSetInformation(ATMUSB_INSTANCE* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                               PULONG bytes_read, PULONG bytes_needed);

// What the encapsulation and the WAN requests need of the one link.
// NDISWAN's context of the link while a call is up, 0 otherwise.
NDIS_WAN_HANDLE TapiLinkContext(ATMUSB_INSTANCE* adapter);
// The records of the link that the WAN requests read and write.
struct TAPI_LINK_WAN_RECORDS {
  NDIS_WAN_SET_LINK_INFO LinkInfo;  // as OID_WAN_SET_LINK_INFO last set it
  NDIS_WAN_QUALITY_OF_SERVICE Quality;
  NDIS_WAN_GET_STATS_INFO Stats;
};
// Those of the link a WAN request names by its handle (the first 4 bytes of its buffer), or
// null: the one link's handle is the only one that names anything.
TAPI_LINK_WAN_RECORDS* TapiFindLinkRecords(ATMUSB_INSTANCE* adapter, NDIS_WAN_HANDLE handle);

// ---- The block ----

inline constexpr ULONG kTapiLineNameCapacity = 40;  // at most 39 characters and the NUL
inline constexpr ULONG kTapiAddressCapacity = 32;
inline constexpr ULONG kTapiProviderInfoLength = 14;

// The one link: the line, its one address and its one call. Its handle (from the adapter's
// handle table) is hdLine, hdCall and the NdisLinkHandle of the line-up at once; a request
// names the link only with that value.
struct TAPI_LINK {
  ATMUSB_INSTANCE* Adapter;  // 0 while the line is not open
  USHORT LineIndex;          // 1
  USHORT DeviceNumber;       // 0; the TAPI device ID is this plus the device ID base
  // NDISWAN's context from the line-up, 0 while down. The receive path reads it without the
  // block's lock, so it changes only by interlocked exchange.
  volatile LONG NdisLinkContext;
  HTAPI_LINE htLine;
  HTAPI_CALL htCall;
  ULONG LineEvent;
  ULONG LineStatesSupported;
  ULONG LineStatesEnabled;
  ULONG AddressStatesSupported;
  ULONG AddressStatesEnabled;
  ULONG CallState;  // a LINECALLSTATE value; 0 until the line is opened
  ULONG CallStatesSupported;
  ULONG CallStatesReported;
  ULONG MediaModesSupported;
  ULONG MediaMode;
  char Address[kTapiAddressCapacity];
  ULONG LinkSpeed;  // 100 bit/s
  ULONG Quality;
  USHORT RingCount;
  UCHAR Flags[2];
  TAPI_LINK_WAN_RECORDS Wan;
  NDIS_MINIPORT_TIMER CallTimer;
  NDIS_MINIPORT_TIMER SupervisionTimer;
  NDIS_WAN_HANDLE Handle;
};

// The adapter's TAPI provider (adapter->Tapi, tag CVLn). Requests come from NDIS on the
// caller's thread and the timers from the executor, so everything in it is used under Lock.
// The link's two timers are counted (Timers), so that the block outlives their routines.
struct TAPI_BLOCK {
  NDIS_SPIN_LOCK Lock;
  COUNTED_TIMERS Timers;
  ATMUSB_INSTANCE* Owner;
  ULONG DeviceIdBase;
  ULONG NumberOfLines;  // 1
  ULONG OpenLines;
  char LineName[kTapiLineNameCapacity];
  char ProviderInfo[kTapiProviderInfoLength];
  NDIS_WAN_HANDLE ProviderHandle;  // the provider ID given to TAPI
  TAPI_LINK Link;
};
