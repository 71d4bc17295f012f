#pragma once

// The TAPI line of the WAN driver: one line device with one address and one call, through
// which dial-up networking "dials" the ADSL link. Requests arrive through the miniport's query
// and set handlers (rfc2364.h); status goes to NDISWAN with NdisMIndicateStatus.

#include "platform/kernel/ndis.h"
#include "platform/kernel/ndis_wan.h"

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
// Halt: cancels the call and supervision timers, drops and closes every call, then frees the
// block. Safe on an adapter without one.
void TapiCloseAllLinks(ATMUSB_INSTANCE* adapter, BOOLEAN forced);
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
