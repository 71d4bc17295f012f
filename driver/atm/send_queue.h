#pragma once

// The WAN adapter's send queue: packets that found no free transmit buffer wait here, oldest
// first, until a send completion frees one. The ATM layer's send path and its send completion
// are its only users; the WAN miniport announces one packet in flight per link, so it rarely
// holds more than one.

#include "platform/kernel/ndis/ndis.h"

struct AtmUniSendQueue {
  NDIS_SPIN_LOCK Lock;
  LIST_ENTRY Packets VEL_GUARDED_BY(Lock);  // NDIS_WAN_PACKETs linked by WanPacketQueue
  USHORT Count VEL_GUARDED_BY(Lock);
};

void AtmUniInitializeSendQueue(AtmUniSendQueue* queue);
