#pragma once

// A stand-in for the PPPoE client's discovery, for the TAPI line's tests, given to the adapter
// as its `PppoeDiscovery`: it keeps a discovery state that the test moves (a session arriving,
// discovery timing out, a PADT from the peer), applies the client's event rules to what the
// TAPI line asks (start only from idle; stop and terminate from any active state back to idle)
// and records every event it was given.

#include <vector>

#include "driver/wan/pppoe.h"

namespace velarion::testing {

// The discovery the adapter asks, in place of the client's.
const PPPOE_DISCOVERY* PppoeDoubleDiscovery();
// The client the adapter points at in the PPPoE modes; never looked into.
PPPOE_CONTEXT* PppoeDoubleClient();
// Back to idle with no events recorded.
void PppoeDoubleReset();
void PppoeDoubleSetState(UCHAR state);
UCHAR PppoeDoubleState();
std::vector<ULONG> PppoeDoubleEvents();

}  // namespace velarion::testing
