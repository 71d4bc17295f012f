#pragma once

// How the fuzz targets of the WAN driver bring its PPPoE client to session 0x1234 with the
// access concentrator: good discovery frames up the adapter's own receive path, with the
// client's time-outs stepped by hand.

#include <cstdlib>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/wan/pppoe.h"
#include "fuzz/discovery_frame.h"

namespace pppoe_session {

inline constexpr USHORT kSession = 0x1234;

// A discovery frame from the access concentrator in the adapter's bridged encapsulation.
inline std::vector<UCHAR> Discovery(ATMUSB_INSTANCE* adapter, UCHAR code, USHORT session,
                                    const std::vector<UCHAR>& tags) {
  return discovery_frame::Make(std::vector<UCHAR>(adapter->EncapsulationHeader,
                                                  adapter->EncapsulationHeader + adapter->EncapsulationHeaderLength),
                               code, session, tags);
}

// `receive` hands one frame up the adapter's receive path as the ATM layer would.
template <class Receive>
void Start(ATMUSB_INSTANCE* adapter, Receive receive) {
  if (PppoeDiscoveryEvent(adapter, kPppoeEventStart) != STATUS_SUCCESS) std::abort();
  receive(Discovery(adapter, 0x07, 0, {0x01, 0x01, 0x00, 0x00}));
  PppoeDiscoveryEvent(adapter, kPppoeEventPadoTimeout);
  receive(Discovery(adapter, 0x65, kSession, {0x01, 0x01, 0x00, 0x00}));
  PppoeDiscoveryEvent(adapter, kPppoeEventPadsTimeout);
  if (!PppoeIsInState(adapter, kPppoeSession)) std::abort();
}

}  // namespace pppoe_session
