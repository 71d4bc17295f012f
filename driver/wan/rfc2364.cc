#include "driver/wan/rfc2364.h"

#include <algorithm>
#include <cstring>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/line/state_machine.h"
#include "driver/wan/pppoe.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/ndis/ndis_wan.h"

namespace {

// The largest AAL5 payload of the VC: a 1500-byte PPP frame with the longest header in front.
constexpr USHORT kMaxSdu = 1526;

constexpr ULONG kModePppoeLlc = 2;
constexpr ULONG kModePppoeVcMux = 3;

// The Ethernet header (14 bytes) and the PPPoE session header (6) behind the bridging header.
constexpr ULONG kPppoeFrameHeader = 20;

struct Encapsulation {
  UCHAR Header[10];
  UCHAR Length;
};

// RFC 2364 LLC (NLPID PPP), RFC 2364 VC-mux (nothing), RFC 2684 bridged Ethernet without FCS
// over LLC/SNAP (OUI 00-80-C2, PID 00-07, two pad bytes) and over VC-mux (the two pad bytes).
constexpr Encapsulation kEncapsulations[] = {
    {{0xFE, 0xFE, 0x03, 0xCF}, 4},
    {{}, 0},
    {{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00}, 10},
    {{0x00, 0x00}, 2},
};

bool IsPppoeMode(const ATMUSB_INSTANCE* adapter) {
  return adapter->Rfc2364Mode == kModePppoeLlc || adapter->Rfc2364Mode == kModePppoeVcMux;
}

// The ATM layer completes queued WAN packets itself, so the VC never calls this; it is there
// for a path that would hand a packet back through the VC.
void SendComplete(PVOID user_context, PVOID packet) {
  ATMUSB_INSTANCE* adapter = WanAdapterOf(user_context);
  NdisMWanSendComplete(adapter->MiniportAdapterHandle, static_cast<PNDIS_WAN_PACKET>(packet),
                       NDIS_STATUS_SUCCESS);
}

bool SendAllowed(ATMUSB_INSTANCE* adapter) {
  USHORT state = SmGetStateCode(adapter);
  return (state >= STATE_OPERATIONAL && state <= STATE_OPERATIONAL_RX) || (state & STATE_USER_CONTROL) != 0;
}

bool BeginsWithAddressAndControl(const UCHAR* data, ULONG length) {
  return length >= 2 && data[0] == 0xFF && data[1] == 0x03;
}

// `RXFF03` on a received frame, before its header is checked. 1 removes a leading FF 03. 2 hands
// every frame up beginning with exactly one FF 03, putting the two bytes in front when the
// frame lacks them; since this runs before the header check, in every mode but 1 the header is
// then not found and the frame is discarded. False when the buffer has no room for the two
// bytes, which cannot happen for a frame that the reassembly accepted.
bool ApplyRxff03(ATMUSB_INSTANCE* adapter, RxBuffer* buffer, PUCHAR* data, ULONG* length) {
  if (adapter->RXFF03 == 1 && BeginsWithAddressAndControl(*data, *length)) {
    *data += 2;
    *length -= 2;
  } else if (adapter->RXFF03 == 2 && !BeginsWithAddressAndControl(*data, *length)) {
    if (*length + 2 > adapter->AtmUniHandle->RxPool.BufferSize) return false;
    std::memmove(buffer->Data + 2, *data, *length);
    buffer->Data[0] = 0xFF;
    buffer->Data[1] = 0x03;
    *data = buffer->Data;
    *length += 2;
  }
  return true;
}

// Checks the mode's header and moves past it, leaving the PPP frame. False for a frame that is
// not one of ours.
bool StripHeader(ATMUSB_INSTANCE* adapter, PUCHAR* data, ULONG* length) {
  ULONG header = adapter->EncapsulationHeaderLength;
  if (*length < header || std::memcmp(*data, adapter->EncapsulationHeader, header) != 0) return false;
  if (!IsPppoeMode(adapter)) {
    *data += header;
    *length -= header;
    return true;
  }
  const UCHAR* ethernet = *data + header;
  ULONG available = *length - header;
  if (available < kPppoeFrameHeader || !PppoeIsSessionFrame(adapter, ethernet, available)) return false;
  ULONG behind = available - kPppoeFrameHeader;
  ULONG ppp_length = std::min(behind, PppoeGetPayloadLength(adapter, ethernet, behind));
  *data += header + kPppoeFrameHeader;
  *length = ppp_length;
  return true;
}

inline constexpr UCHAR kPppAddressControl[2] = {0xFF, 0x03};

// The Ethernet and PPPoE session headers that the PPPoE client writes in front of a PPP frame,
// into the packet's header padding; nothing is written behind it.
inline constexpr ULONG kPppoeSessionHeaderRoom = 20;
static_assert(kPppoeSessionFrameMinimum <= kAtmUniShortFrameSize);

// The VC's framing hook: TXFF03 and the PPPoE session header work on the ATM layer's local
// copies of where the frame starts and how long it is; the packet's own fields never move, so
// a packet that waited in the queue, or was refused and queued again, is wrapped once whenever
// it goes out. A discovery frame (no_pppoe) is already a whole Ethernet frame and gets neither.
// FALSE when the packet lacks the padding that the session header is written into (22 bytes in
// front with FF 03, 20 without, as NDISWAN leaves them), when there is no session (the frame
// would carry session 0), or when the PPP frame is longer than PPPoE carries: the frame does
// not go out and the send fails.
}  // namespace

BOOLEAN Rfc2364Framing(PVOID vc_context, PNDIS_WAN_PACKET packet, BOOLEAN no_pppoe, AtmUniFraming* framing,
                       PUCHAR short_frame) {
  ATMUSB_INSTANCE* adapter = WanAdapterOf(vc_context);
  if (no_pppoe) return TRUE;
  PUCHAR data = framing->Data;
  bool begins_with_ff03 = framing->Length >= 2 && data[0] == 0xFF && data[1] == 0x03;
  if (adapter->TXFF03 == 1 && begins_with_ff03) {
    framing->Data += 2;
    framing->Length -= 2;
  } else if (adapter->TXFF03 == 2 && data[0] != 0xFF && !(framing->Length >= 2 && data[1] == 0x03)) {
    // Without a session header the two bytes go into the cells from here, so the packet is
    // never written.
    framing->Prefix = TRUE;
  }
  if (adapter->Pppoe == nullptr) return TRUE;
  // The session header counts FF 03 as PPP data, so here they go into the padding in front.
  ULONG room = kPppoeSessionHeaderRoom + (framing->Prefix ? 2 : 0);
  PUCHAR end = framing->Data + framing->Length;
  if (packet->StartBuffer == nullptr || framing->Data < packet->StartBuffer ||
      static_cast<ULONG>(framing->Data - packet->StartBuffer) < room || packet->EndBuffer < end) {
    return FALSE;
  }
  if (framing->Prefix) {
    framing->Data -= 2;
    framing->Length += 2;
    std::memcpy(framing->Data, kPppAddressControl, 2);
    framing->Prefix = FALSE;
  }
  return PppoeAddSessionHeader(adapter, &framing->Data, &framing->Length, short_frame);
}

BOOLEAN Rfc2364Bind(ATMUSB_INSTANCE* adapter, PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device) {
  if (adapter->Rfc2364Mode > kModePppoeVcMux) return FALSE;
  if (IsPppoeMode(adapter) && PppoeCreate(adapter) != STATUS_SUCCESS) return FALSE;
  const Encapsulation& encapsulation = kEncapsulations[adapter->Rfc2364Mode];
  std::memcpy(adapter->EncapsulationHeader, encapsulation.Header, sizeof(encapsulation.Header));
  adapter->EncapsulationHeaderLength = encapsulation.Length;

  adapter->AtmUniHandle =
      AtmUniCreate(static_cast<ATMUSB_ADAPTER*>(adapter), nullptr, nullptr, kMaxSdu, adapter->RxBufferCount, adapter->TxBufferCount,
                   adapter->MiniportAdapterHandle, phy_bind, phy_device, adapter->PermanentAddress,
                   adapter->OutChannel, adapter->InChannel, adapter->MaxDataRate, adapter->IsoNumPackets);
  if (adapter->AtmUniHandle == nullptr) return FALSE;
  adapter->Vc = AtmUniCreateVc(static_cast<ATMUSB_ADAPTER*>(adapter), adapter->AtmUniHandle, Rfc2364Receive,
                               SendComplete);
  if (adapter->Vc == nullptr) return FALSE;
  AtmUniSetVcFraming(adapter->Vc, Rfc2364Framing);
  return AtmUniActivateVc(adapter->Vc, adapter->Rfc2364Vpi, adapter->Rfc2364Vci, ATM_UNI_AAL_TYPE_5, kMaxSdu,
                          adapter->EncapsulationHeader, adapter->EncapsulationHeaderLength) == ATM_UNI_SUCCESS;
}

// Also undoes a bind that failed half-way. The send queue is emptied before the PPPoE context
// goes, since a discovery packet waiting there lives in that context.
void Rfc2364Unbind(ATMUSB_INSTANCE* adapter) {
  if (adapter->AtmUniHandle != nullptr) AtmUniFlushSendQueue(adapter->AtmUniHandle);
  if (IsPppoeMode(adapter)) PppoeDestroy(adapter);
  if (adapter->AtmUniHandle != nullptr) AtmUniDestroy(adapter->AtmUniHandle);
  adapter->AtmUniHandle = nullptr;
  adapter->Vc = nullptr;
}

// `pppfix` is read with the other parameters and kept in g_Driver.PppFix, but nothing on the
// send or receive path depends on it.
NDIS_STATUS Rfc2364WanSend(NDIS_HANDLE miniport_adapter_context, NDIS_HANDLE /*ndis_link_handle*/,
                           PNDIS_WAN_PACKET packet) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(miniport_adapter_context);
  if (adapter->Vc == nullptr) return NDIS_STATUS_FAILURE;
  // While the line trains NDISWAN sees its frames taken, and they are dropped. Each is counted as
  // a frame not sent (OID_GEN_XMIT_ERROR): a frame reported sent and lost with nothing to show
  // for it would hide the loss from everyone who reads the counters.
  if (!SendAllowed(adapter)) {
    AtmUniCountUnsentFrame(adapter->Vc);
    return NDIS_STATUS_SUCCESS;
  }
  if (packet->CurrentLength == 0) return NDIS_STATUS_FAILURE;
  packet->MacReserved4 = static_cast<ATMUSB_ADAPTER*>(adapter);
  switch (AtmUniSendPacket(adapter->Vc, packet, FALSE, 0, 0, 0)) {
    case ATM_UNI_SUCCESS: return NDIS_STATUS_SUCCESS;
    case ATM_UNI_PENDING: return NDIS_STATUS_PENDING;
    default: return NDIS_STATUS_FAILURE;
  }
}

void Rfc2364Receive(PVOID user_context, PVOID /*vc_context*/, RxBuffer* buffer, UCHAR /*uu*/, UCHAR /*cpi*/) {
  ATMUSB_INSTANCE* adapter = WanAdapterOf(user_context);
  if (IsPppoeMode(adapter) && PppoeReceiveFrame(adapter, buffer->Data, buffer->Length) == 0) {
    AtmUniReturnRxBuffer(adapter->Vc, buffer);
    return;
  }
  if (!adapter->Miniport.QueueCallback(adapter, Rfc2364ReceiveDeferred, buffer, nullptr)) {
    AtmUniReturnRxBuffer(adapter->Vc, buffer);
  }
}

void Rfc2364ReceiveDeferred(ATMUSB_ADAPTER* common, PVOID context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(common);
  auto* buffer = static_cast<RxBuffer*>(context);
  PUCHAR data = buffer->Data;
  ULONG length = buffer->Length;
  // A frame with nothing left behind its header carries no PPP frame either.
  if (!ApplyRxff03(adapter, buffer, &data, &length) || !StripHeader(adapter, &data, &length) || length == 0) {
    IncrementDiscardCount(adapter->AtmUniHandle);
  } else if (NDIS_WAN_HANDLE link = TapiLinkContext(adapter); link != 0) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    NdisMWanIndicateReceive(&status, adapter->MiniportAdapterHandle, NdisWanHandleToNdisHandle(link), data,
                            length);
    NdisMWanIndicateReceiveComplete(adapter->MiniportAdapterHandle, NdisWanHandleToNdisHandle(link));
  }
  AtmUniReturnRxBuffer(adapter->Vc, buffer);
}
