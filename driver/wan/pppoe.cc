#include "driver/wan/pppoe.h"

#include <algorithm>
#include <cstring>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/pool.h"

using velarion::core::LoadBe16;
using velarion::core::StoreBe16;

namespace {

inline constexpr ULONG kContextTag = velarion::kernel::PoolTag("CVLn");

// RFC 2516 values.
inline constexpr USHORT kEtherTypeDiscovery = 0x8863;
inline constexpr USHORT kEtherTypeSession = 0x8864;
inline constexpr UCHAR kVersionType = 0x11;
inline constexpr UCHAR kCodeSession = 0x00;
inline constexpr UCHAR kCodePado = 0x07;
inline constexpr UCHAR kCodePadi = 0x09;
inline constexpr UCHAR kCodePadr = 0x19;
inline constexpr UCHAR kCodePads = 0x65;
inline constexpr UCHAR kCodePadt = 0xA7;
inline constexpr USHORT kTagEndOfList = 0x0000;
inline constexpr USHORT kTagServiceName = 0x0101;
inline constexpr USHORT kTagAcName = 0x0102;
inline constexpr USHORT kTagAcCookie = 0x0104;
inline constexpr USHORT kTagRelaySessionId = 0x0110;
inline constexpr ULONG kTagHeaderSize = 4;

// Offsets inside the Ethernet frame.
inline constexpr ULONG kDestination = 0;
inline constexpr ULONG kSource = 6;
inline constexpr ULONG kEtherType = 12;
inline constexpr ULONG kVersionTypeField = 14;
inline constexpr ULONG kCode = 15;
inline constexpr ULONG kSessionIdField = 16;
inline constexpr ULONG kPayloadLength = 18;

// At most this much of a received PADO or PADS is kept; the tag walk reads only what was kept,
// which also keeps it inside the 1490 bytes of tags that a PADO can hold.
inline constexpr ULONG kDiscoveryCopyLimit = 1500;
// Ethernet's minimum frame without the FCS. The PADI and PADR of 28 bytes and the PADT of 20
// keep their PPPoE length fields but go out padded with zeros to this, as every Ethernet sender
// must; the access concentrator counts shorter ones as runts.
inline constexpr ULONG kEthernetMinimumFrame = 60;

inline constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsMulticast(const UCHAR* mac) { return (mac[0] & 0x01) != 0; }

// Writes the Ethernet and PPPoE headers of a frame.
void WriteHeaders(PUCHAR frame, const UCHAR* destination, const UCHAR* source, USHORT ether_type,
                  UCHAR code, USHORT session_id, USHORT payload_length) {
  std::memcpy(frame + kDestination, destination, 6);
  std::memcpy(frame + kSource, source, 6);
  StoreBe16(frame + kEtherType, ether_type);
  frame[kVersionTypeField] = kVersionType;
  frame[kCode] = code;
  StoreBe16(frame + kSessionIdField, session_id);
  StoreBe16(frame + kPayloadLength, payload_length);
}

const UCHAR* OwnMac(ATMUSB_INSTANCE* adapter) { return adapter->PermanentAddress; }

struct TagPositions {
  USHORT ServiceName = 0;
  USHORT AcName = 0;
  USHORT AcCookie = 0;
  USHORT RelaySessionId = 0;
};

// Walks the tags of a kept PADO up to End-Of-List or the end of its payload, whichever comes
// first, and notes the first of each tag the client needs. The payload ends at the PPPoE length
// or at the bytes kept, whichever comes first. A tag whose length runs past that end makes the
// whole PADO unusable: it is skipped rather than taken with the tag treated as absent, since an
// offer that cannot be read whole may be missing the cookie its concentrator wants back.
bool FindTags(const PPPOE_FRAME& pado, TagPositions* found) {
  ULONG end = std::min<ULONG>(pado.Length, kPppoeFrameHeaderSize + LoadBe16(pado.Data + kPayloadLength));
  ULONG position = kPppoeFrameHeaderSize;
  *found = TagPositions{};
  while (position + kTagHeaderSize <= end) {
    USHORT type = LoadBe16(pado.Data + position);
    ULONG length = LoadBe16(pado.Data + position + 2);
    if (type == kTagEndOfList) break;
    if (position + kTagHeaderSize + length > end) return false;
    auto offset = static_cast<USHORT>(position);
    USHORT* slot = type == kTagServiceName      ? &found->ServiceName
                   : type == kTagAcName         ? &found->AcName
                   : type == kTagAcCookie       ? &found->AcCookie
                   : type == kTagRelaySessionId ? &found->RelaySessionId
                                                : nullptr;
    if (slot != nullptr && *slot == 0) *slot = offset;
    position += kTagHeaderSize + length;
  }
  return true;
}

ULONG TagSize(const PPPOE_FRAME& pado, USHORT offset) {
  return kTagHeaderSize + LoadBe16(pado.Data + offset + 2);
}

// Ends the attempt or the session: back to idle with nothing collected and no session.
void Reset(PPPOE_CONTEXT* context) VEL_REQUIRES(context->Lock) {
  CountedTimerCancel(&context->TimerRuns, &context->DiscoveryTimer);
  context->State = kPppoeIdle;
  context->PadoCount = 0;
  context->PadsCount = 0;
  context->SessionId = 0;
  context->ServiceNameTag = 0;
  context->AcNameTag = 0;
  context->AcCookieTag = 0;
  context->RelaySessionIdTag = 0;
}

bool IsQueued(ATMUSB_INSTANCE* adapter, const NDIS_WAN_PACKET* packet) {
  AtmUniSendQueue* queue = &adapter->SendQueue;
  bool queued = false;
  NdisAcquireSpinLock(&queue->Lock);
  for (PLIST_ENTRY entry = queue->Packets.Flink; entry != &queue->Packets; entry = entry->Flink) {
    if (entry == &packet->WanPacketQueue) {
      queued = true;
      break;
    }
  }
  NdisReleaseSpinLock(&queue->Lock);
  return queued;
}

// Takes the record of a frame kind for a new frame, unless its last frame has not left yet.
PPPOE_SEND_RECORD* Claim(ATMUSB_INSTANCE* adapter, PPPOE_CONTEXT* context, PppoeFrameKind kind)
    VEL_REQUIRES(context->Lock) {
  PPPOE_SEND_RECORD* record = &context->Send[kind];
  if (record->Sending || IsQueued(adapter, &record->Packet)) return nullptr;
  record->Sending = TRUE;
  std::memset(record->Frame, 0, sizeof(record->Frame));
  return record;
}

void SetFrameLength(PPPOE_SEND_RECORD* record, ULONG length) {
  record->Length = static_cast<USHORT>(std::max(length, kEthernetMinimumFrame));
}

void BuildPadi(ATMUSB_INSTANCE* adapter, PPPOE_SEND_RECORD* record) {
  // Service-Name of length 0 (any service), then End-Of-List.
  WriteHeaders(record->Frame, kBroadcast, OwnMac(adapter), kEtherTypeDiscovery, kCodePadi, 0, 8);
  StoreBe16(record->Frame + kPppoeFrameHeaderSize, kTagServiceName);
  SetFrameLength(record, kPppoeFrameHeaderSize + 8);
}

// The PADR echoes the chosen PADO's Service-Name (an empty one when it had none), its AC-Cookie
// and Relay-Session-Id. Their sizes are bounded by the bytes kept of the PADO, so they always fit
// the transmit buffer; the check stays as the guard of the copy.
bool BuildPadr(ATMUSB_INSTANCE* adapter, PPPOE_CONTEXT* context, PPPOE_SEND_RECORD* record)
    VEL_REQUIRES(context->Lock) {
  const PPPOE_FRAME& pado = context->Pado[0];
  ULONG position = kPppoeFrameHeaderSize;
  auto copy_tag = [&](USHORT offset) {
    ULONG size = TagSize(pado, offset);
    if (position + size + kTagHeaderSize > kPppoeFrameBufferSize) return false;
    std::memcpy(record->Frame + position, pado.Data + offset, size);
    position += size;
    return true;
  };
  if (context->ServiceNameTag != 0) {
    if (!copy_tag(context->ServiceNameTag)) return false;
  } else {
    StoreBe16(record->Frame + position, kTagServiceName);
    position += kTagHeaderSize;
  }
  if (context->AcCookieTag != 0 && !copy_tag(context->AcCookieTag)) return false;
  if (context->RelaySessionIdTag != 0 && !copy_tag(context->RelaySessionIdTag)) return false;
  position += kTagHeaderSize;  // End-Of-List, already zero
  WriteHeaders(record->Frame, context->PeerMac, OwnMac(adapter), kEtherTypeDiscovery, kCodePadr, 0,
               static_cast<USHORT>(position - kPppoeFrameHeaderSize));
  SetFrameLength(record, position);
  return true;
}

void BuildPadt(ATMUSB_INSTANCE* adapter, PPPOE_CONTEXT* context, PPPOE_SEND_RECORD* record)
    VEL_REQUIRES(context->Lock) {
  WriteHeaders(record->Frame, context->PeerMac, OwnMac(adapter), kEtherTypeDiscovery, kCodePadt,
               context->SessionId, 0);
  SetFrameLength(record, kPppoeFrameHeaderSize);
}

void StartTimer(PPPOE_CONTEXT* context, velarion::kernel::CallSite where = {}) {
  CountedTimerSet(&context->TimerRuns, &context->DiscoveryTimer, kPppoeDiscoveryPeriodMs, where);
}

// The state change of one event, under the lock. A frame to send is left in *send, built and
// claimed; it goes down after the lock is released.
NTSTATUS Transition(ATMUSB_INSTANCE* adapter, PPPOE_CONTEXT* context, ULONG event, PPPOE_SEND_RECORD** send)
    VEL_REQUIRES(context->Lock) {
  bool ending = event == kPppoeEventStop || event == kPppoeEventTerminate;
  switch (context->State) {
    case kPppoeIdle: {
      if (event != kPppoeEventStart) return STATUS_UNSUCCESSFUL;
      PPPOE_SEND_RECORD* record = Claim(adapter, context, kPppoePadi);
      if (record == nullptr) return STATUS_UNSUCCESSFUL;
      BuildPadi(adapter, record);
      *send = record;
      context->State = kPppoePadiSent;
      StartTimer(context);
      return STATUS_SUCCESS;
    }
    case kPppoePadiSent: {
      if (ending) break;
      if (event != kPppoeEventPadoTimeout) return STATUS_UNSUCCESSFUL;
      if (context->PadoCount == 0) break;
      context->State = kPppoeChoosingPado;
      TagPositions tags;
      FindTags(context->Pado[0], &tags);  // every PADO kept has passed the walk
      std::memcpy(context->PeerMac, context->Pado[0].Data + kSource, 6);
      context->ServiceNameTag = tags.ServiceName;
      context->AcNameTag = tags.AcName;
      context->AcCookieTag = tags.AcCookie;
      context->RelaySessionIdTag = tags.RelaySessionId;
      PPPOE_SEND_RECORD* record = Claim(adapter, context, kPppoePadr);
      if (record == nullptr) break;
      if (!BuildPadr(adapter, context, record)) {
        record->Sending = FALSE;
        break;
      }
      *send = record;
      context->State = kPppoePadrSent;
      StartTimer(context);
      return STATUS_SUCCESS;
    }
    case kPppoePadrSent: {
      if (ending) break;
      if (event != kPppoeEventPadsTimeout) return STATUS_UNSUCCESSFUL;
      if (context->PadsCount == 0) break;
      context->State = kPppoeCheckingPads;
      // A PADS with session 0 is never kept, so the ID here is a session's.
      context->SessionId = LoadBe16(context->Pads.Data + kSessionIdField);
      context->State = kPppoeSession;
      return STATUS_SUCCESS;
    }
    case kPppoeSession: {
      if (!ending) return STATUS_UNSUCCESSFUL;
      context->State = kPppoeTerminating;
      // With the last PADT still queued the session ends without one.
      if (PPPOE_SEND_RECORD* record = Claim(adapter, context, kPppoePadt)) {
        BuildPadt(adapter, context, record);
        *send = record;
      }
      break;
    }
    default:
      return STATUS_UNSUCCESSFUL;
  }
  Reset(context);
  return STATUS_SUCCESS;
}

NTSTATUS RunEvent(ATMUSB_INSTANCE* adapter, PPPOE_CONTEXT* context, ULONG event, bool from_timer) {
  PPPOE_SEND_RECORD* send = nullptr;
  NdisAcquireSpinLock(&context->Lock);
  if (from_timer) {
    if (context->State == kPppoePadiSent) {
      event = kPppoeEventPadoTimeout;
    } else if (context->State == kPppoePadrSent) {
      event = kPppoeEventPadsTimeout;
    } else {
      NdisReleaseSpinLock(&context->Lock);
      return STATUS_SUCCESS;
    }
  }
  NTSTATUS status = Transition(adapter, context, event, &send);
  NdisReleaseSpinLock(&context->Lock);
  if (send == nullptr) return status;

  // The frame goes down outside the lock, as the ATM layer takes its own locks and may call
  // back in. A frame that fails to go is answered by nothing, so the attempt ends at the timer.
  PNDIS_WAN_PACKET packet = &send->Packet;
  packet->StartBuffer = send->Frame;
  packet->EndBuffer = send->Frame + sizeof(send->Frame);
  packet->CurrentBuffer = send->Frame;
  packet->CurrentLength = send->Length;
  packet->MacReserved4 = static_cast<ATMUSB_ADAPTER*>(adapter);
  if (adapter->Vc != nullptr) AtmUniSendPacket(adapter->Vc, packet, TRUE, 0, 0, 0);
  NdisAcquireSpinLock(&context->Lock);
  send->Sending = FALSE;
  NdisReleaseSpinLock(&context->Lock);
  return status;
}

void PppoeDiscoveryTimer(PVOID, PVOID function_context, PVOID, PVOID) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(function_context);
  // The context is there: its destroy waits for this routine before it clears the pointer.
  PPPOE_CONTEXT* context = adapter->Pppoe;
  if (!DriverStopped()) RunEvent(adapter, context, 0, true);
  CountedTimerReturn(&context->TimerRuns);
}

// A discovery frame, from its Ethernet header on, length already checked for both headers.
void ReceiveDiscovery(PPPOE_CONTEXT* context, const UCHAR* frame, ULONG length) VEL_REQUIRES(context->Lock) {
  const UCHAR* source = frame + kSource;
  USHORT session_id = LoadBe16(frame + kSessionIdField);
  auto keep = [&](PPPOE_FRAME* slot) {
    slot->Length = static_cast<USHORT>(std::min(length, kDiscoveryCopyLimit));
    std::memcpy(slot->Data, frame, slot->Length);
  };
  switch (frame[kCode]) {
    case kCodePado: {
      if (context->State != kPppoePadiSent || context->PadoCount >= kPppoeMaxPados || IsMulticast(source)) return;
      PPPOE_FRAME* slot = &context->Pado[context->PadoCount];
      keep(slot);
      TagPositions tags;
      if (FindTags(*slot, &tags)) ++context->PadoCount;
      return;
    }
    case kCodePads:
      // Only the concentrator chosen gives the session, and session 0 is its refusal.
      if (context->State != kPppoePadrSent || std::memcmp(source, context->PeerMac, 6) != 0 || session_id == 0) return;
      keep(&context->Pads);
      ++context->PadsCount;
      return;
    case kCodePadt:
      // Ends the session without an answer: RFC 2516 sends no PADT back to a PADT.
      if (context->State != kPppoeSession || std::memcmp(source, context->PeerMac, 6) != 0 ||
          session_id != context->SessionId) {
        return;
      }
      Reset(context);
      return;
    default:
      return;
  }
}

bool IsSessionFrameLocked(PPPOE_CONTEXT* context, const UCHAR* frame, ULONG length) VEL_REQUIRES(context->Lock) {
  return length >= kPppoeFrameHeaderSize && context->State == kPppoeSession && context->SessionId != 0 &&
         LoadBe16(frame + kEtherType) == kEtherTypeSession && frame[kCode] == kCodeSession &&
         LoadBe16(frame + kSessionIdField) == context->SessionId &&
         std::memcmp(frame + kSource, context->PeerMac, 6) == 0;
}

}  // namespace

NTSTATUS PppoeCreate(ATMUSB_INSTANCE* adapter) {
  UCHAR bridging;
  if (adapter->Rfc2364Mode == 2) {
    bridging = 10;
  } else if (adapter->Rfc2364Mode == 3) {
    bridging = 2;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(PPPOE_CONTEXT), kContextTag) != NDIS_STATUS_SUCCESS) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NdisZeroMemory(memory, sizeof(PPPOE_CONTEXT));
  auto* context = static_cast<PPPOE_CONTEXT*>(memory);
  context->Enabled = 1;
  context->BridgingHeaderLength = bridging;
  NdisAllocateSpinLock(&context->Lock);
  CountedTimersInitialize(&context->TimerRuns);
  NdisMInitializeTimer(&context->DiscoveryTimer, adapter->MiniportAdapterHandle, PppoeDiscoveryTimer, adapter);
  adapter->Pppoe = context;
  return STATUS_SUCCESS;
}

void PppoeDestroy(ATMUSB_INSTANCE* adapter) {
  PPPOE_CONTEXT* context = adapter->Pppoe;
  if (context == nullptr) return;
  // A cancel does not wait for a routine that has already started; the context goes after it.
  CountedTimersClose(&context->TimerRuns, {&context->DiscoveryTimer});
  adapter->Pppoe = nullptr;
  // A frame of ours still waiting in the send queue must not outlive its record there.
  AtmUniSendQueue* queue = &adapter->SendQueue;
  NdisAcquireSpinLock(&context->Lock);
  NdisAcquireSpinLock(&queue->Lock);
  for (PLIST_ENTRY entry = queue->Packets.Flink; entry != &queue->Packets;) {
    PLIST_ENTRY next = entry->Flink;
    for (PPPOE_SEND_RECORD& record : context->Send) {
      if (entry == &record.Packet.WanPacketQueue) {
        RemoveEntryList(entry);
        --queue->Count;
      }
    }
    entry = next;
  }
  NdisReleaseSpinLock(&queue->Lock);
  NdisReleaseSpinLock(&context->Lock);
  NdisFreeSpinLock(&context->Lock);
  NdisZeroMemory(context, sizeof(PPPOE_CONTEXT));
  NdisFreeMemory(context, sizeof(PPPOE_CONTEXT), 0);
}

NTSTATUS PppoeDiscoveryEvent(ATMUSB_INSTANCE* adapter, ULONG event) {
  if (adapter->Pppoe == nullptr) return STATUS_UNSUCCESSFUL;
  return RunEvent(adapter, adapter->Pppoe, event, false);
}

BOOLEAN PppoeIsInState(ATMUSB_INSTANCE* adapter, UCHAR state) {
  PPPOE_CONTEXT* context = adapter->Pppoe;
  if (context == nullptr) return FALSE;
  NdisAcquireSpinLock(&context->Lock);
  bool in_state = context->State == state;
  NdisReleaseSpinLock(&context->Lock);
  return in_state ? TRUE : FALSE;
}

const PPPOE_DISCOVERY& PppoeDiscoveryOf(const ATMUSB_INSTANCE* adapter) {
  static constexpr PPPOE_DISCOVERY kClient{PppoeDiscoveryEvent, PppoeIsInState};
  return adapter->PppoeDiscovery != nullptr ? *adapter->PppoeDiscovery : kClient;
}

ULONG PppoeReceiveFrame(ATMUSB_INSTANCE* adapter, const UCHAR* data, ULONG length) {
  PPPOE_CONTEXT* context = adapter->Pppoe;
  if (context == nullptr) return 1;
  // Too short for an EtherType: passed, and the encapsulation discards and counts it.
  if (length < context->BridgingHeaderLength + kPppoeEthernetHeaderSize) return 1;
  const UCHAR* frame = data + context->BridgingHeaderLength;
  ULONG frame_length = length - context->BridgingHeaderLength;
  USHORT ether_type = LoadBe16(frame + kEtherType);
  if (ether_type == kEtherTypeDiscovery) {
    if (frame_length >= kPppoeFrameHeaderSize) {
      NdisAcquireSpinLock(&context->Lock);
      ReceiveDiscovery(context, frame, frame_length);
      NdisReleaseSpinLock(&context->Lock);
    }
    return 0;
  }
  if (ether_type == kEtherTypeSession) {
    NdisAcquireSpinLock(&context->Lock);
    bool in_session = context->State == kPppoeSession;
    NdisReleaseSpinLock(&context->Lock);
    return in_session ? 1 : 0;
  }
  return 1;
}

BOOLEAN PppoeAddSessionHeader(ATMUSB_INSTANCE* adapter, PUCHAR* data, ULONG* length, PUCHAR short_frame) {
  PPPOE_CONTEXT* context = adapter->Pppoe;
  if (context == nullptr) return TRUE;
  ULONG ppp_length = *length;
  // Refused, not cut or sent: the peer would drop it as oversize while NDISWAN counted it sent.
  if (ppp_length > kPppoeMaximumPppFrame) return FALSE;
  NdisAcquireSpinLock(&context->Lock);
  if (context->State != kPppoeSession || context->SessionId == 0) {
    NdisReleaseSpinLock(&context->Lock);
    return FALSE;
  }
  ULONG frame_length = ppp_length + kPppoeFrameHeaderSize;
  if (frame_length < kPppoeSessionFrameMinimum) {
    PUCHAR frame = short_frame;
    std::memset(frame, 0, kPppoeSessionFrameMinimum);
    std::memcpy(frame + kPppoeFrameHeaderSize, *data, ppp_length);
    WriteHeaders(frame, context->PeerMac, OwnMac(adapter), kEtherTypeSession, kCodeSession, context->SessionId,
                 static_cast<USHORT>(ppp_length));
    *data = frame;
    *length = kPppoeSessionFrameMinimum;
  } else {
    // The header padding in front belongs to the packet while we hold it; nothing goes behind
    // the PPP frame.
    PUCHAR frame = *data - kPppoeFrameHeaderSize;
    WriteHeaders(frame, context->PeerMac, OwnMac(adapter), kEtherTypeSession, kCodeSession, context->SessionId,
                 static_cast<USHORT>(ppp_length));
    *data = frame;
    *length = frame_length;
  }
  NdisReleaseSpinLock(&context->Lock);
  return TRUE;
}

BOOLEAN PppoeIsSessionFrame(ATMUSB_INSTANCE* adapter, const UCHAR* ethernet_frame, ULONG length) {
  PPPOE_CONTEXT* context = adapter->Pppoe;
  if (context == nullptr) return FALSE;
  NdisAcquireSpinLock(&context->Lock);
  bool session = IsSessionFrameLocked(context, ethernet_frame, length);
  NdisReleaseSpinLock(&context->Lock);
  return session ? TRUE : FALSE;
}

ULONG PppoeGetPayloadLength(ATMUSB_INSTANCE* adapter, const UCHAR* ethernet_frame, ULONG available) {
  if (adapter->Pppoe == nullptr) return available;
  return std::min<ULONG>(available, LoadBe16(ethernet_frame + kPayloadLength));
}
