#pragma once

// A PHY for the fuzz targets that run the ATM layer: every send completes at once and goes
// nowhere, and every frame received is handed straight back to its VC. The device's address is
// kDeviceAddress, so that a target can address frames to the adapter.

#include <cstring>

#include "driver/atm/atmuni.h"

namespace discard_phy {

inline constexpr UCHAR kDeviceAddress[7] = {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56, 0x01};

inline BindInput g_input;

inline ULONG DiscardSend(PVOID context, TxBuffer* buffer, PVOID send_context) {
  auto* input = static_cast<BindInput*>(context);
  input->SendCompleteRoutine(input->UserContext, buffer, send_context, FALSE);
  return 0;
}

inline void NoUnbind(PVOID) {}

inline ULONG Bind(BindInput* input, BindOutput* output) {
  g_input = *input;
  output->PhyContext = &g_input;
  output->PhySend = DiscardSend;
  output->PhyUnbind = NoUnbind;
  std::memcpy(output->PhyUniqueId, kDeviceAddress, sizeof(kDeviceAddress));
  return 0;
}

// The VC's receive handler; the VC's user context is the VC itself.
inline void ReturnFrame(PVOID, PVOID vc_context, RxBuffer* buffer, UCHAR, UCHAR) {
  AtmUniReturnRxBuffer(static_cast<AtmUniVc*>(vc_context), buffer);
}

}  // namespace discard_phy
