#pragma once

// A small WAN miniport around the driver's TAPI line, for its tests and its fuzz target: its
// Initialize sets up an adapter record by hand (mode, downstream rate, line state as the
// settings say) and the TAPI block; its query and set handlers pass every OID_TAPI_* request to
// the TAPI line as the WAN requests do, and answer OID_WAN_GET_INFO; its Halt closes the links
// and frees the block. In the PPPoE modes the adapter gets the PPPoE test double's client.

#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_INSTANCE;

namespace velarion::testing {

struct TapiMiniportSettings {
  ULONG mode = 1;                   // Rfc2364Mode
  ULONG downstream_rate = 8000000;  // bit/s
  USHORT line_state = 0x40;         // the line state machine's state: operational
  const char* line_name = "USBADSL";
  // Halt frees the block without closing the links first, so that only the free's own
  // cancelling of the timers stands between them and the verifier.
  bool close_links_at_halt = true;
};

// Read at each Initialize.
extern TapiMiniportSettings tapi_miniport;

NTSTATUS TapiTestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

}  // namespace velarion::testing
