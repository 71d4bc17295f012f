#include "driver/lan/rfc1483.h"

#include <cstring>
#include <iterator>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "platform/core/byte_order.h"

using velarion::core::LoadBe16;

namespace {

inline constexpr ULONG kEthernetHeaderSize = 14;
inline constexpr ULONG kEthernetMinimum = 60;
inline constexpr ULONG kFcsSize = 4;
inline constexpr ULONG kArpPacketSize = 42;

inline constexpr USHORT kEtherTypeIpv4 = 0x0800;
inline constexpr USHORT kEtherTypeArp = 0x0806;
inline constexpr USHORT kEtherTypeIpv6 = 0x86DD;
inline constexpr USHORT kEtherTypePppoeDiscovery = 0x8863;
inline constexpr USHORT kEtherTypePppoeSession = 0x8864;

inline constexpr ULONG kModeLlcBridged = 0;
inline constexpr ULONG kModeVcMuxBridged = 1;
inline constexpr ULONG kModeLlcRouted = 2;
inline constexpr ULONG kModeVcMuxRouted = 3;

struct Encapsulation {
  UCHAR Header[10];
  UCHAR Length;
};

// RFC 2684: bridged Ethernet without FCS over LLC/SNAP (OUI 00-80-C2, PID 00-07, two pad
// bytes) and over VC-mux (the two pad bytes); routed IPv4 over LLC/SNAP (OUI 00-00-00,
// EtherType 08-00) and over VC-mux (nothing).
constexpr Encapsulation kEncapsulations[] = {
    {{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00}, 10},
    {{0x00, 0x00}, 2},
    {{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}, 8},
    {{}, 0},
};
// The table is indexed by the mode.
static_assert(std::size(kEncapsulations) == kModeVcMuxRouted + 1 && kEncapsulations[kModeLlcBridged].Length == 10 &&
              kEncapsulations[kModeVcMuxBridged].Length == 2 && kEncapsulations[kModeLlcRouted].Length == 8);
// RFC 2684 bridged Ethernet with the FCS kept (PID 00-01), which mode 0 also takes.
constexpr UCHAR kLlcBridgedWithFcs[10] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x01, 0x00, 0x00};

bool IsBridged(const ATMUSB_LAN_INSTANCE* adapter) { return adapter->Rfc1483Mode <= kModeVcMuxBridged; }

// ---- Packets ----

// Copies up to `length` bytes of the packet from its start; the count copied. A buffer with a
// length and no address ends the copy.
ULONG CopyFromPacket(PNDIS_PACKET packet, UCHAR* out, ULONG length) {
  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
  ULONG copied = 0;
  while (buffer != nullptr && copied < length) {
    PVOID address = nullptr;
    UINT size = 0;
    NdisQueryBuffer(buffer, &address, &size);
    if (size != 0 && address == nullptr) break;
    ULONG take = size < length - copied ? size : length - copied;
    if (take != 0) std::memcpy(out + copied, address, take);
    copied += take;
    NdisGetNextBuffer(buffer, &buffer);
  }
  return copied;
}

ULONG PacketLength(PNDIS_PACKET packet) {
  UINT total = 0;
  NdisQueryPacket(packet, nullptr, nullptr, nullptr, &total);
  return total;
}

// The queue links packets through the first bytes of their miniport-reserved area.
PNDIS_PACKET NextOf(PNDIS_PACKET packet) {
  PNDIS_PACKET next;
  std::memcpy(&next, packet->MiniportReserved, sizeof next);
  return next;
}
void SetNext(PNDIS_PACKET packet, PNDIS_PACKET next) { std::memcpy(packet->MiniportReserved, &next, sizeof next); }
static_assert(sizeof(NDIS_PACKET::MiniportReserved) >= sizeof(PNDIS_PACKET));

void Append(Rfc1483SendQueue* queue, PNDIS_PACKET packet) VEL_REQUIRES(queue->Lock) {
  SetNext(packet, nullptr);
  if (queue->Tail != nullptr) {
    SetNext(queue->Tail, packet);
  } else {
    queue->Head = packet;
  }
  queue->Tail = packet;
  ++queue->Count;
}

PNDIS_PACKET TakeHead(Rfc1483SendQueue* queue) VEL_REQUIRES(queue->Lock) {
  PNDIS_PACKET packet = queue->Head;
  if (packet == nullptr) return nullptr;
  queue->Head = NextOf(packet);
  if (queue->Head == nullptr) queue->Tail = nullptr;
  --queue->Count;
  return packet;
}

void Drain(ATMUSB_LAN_INSTANCE* adapter);

// One attempt at a packet; a packet that finds no transmit buffer goes to the end of the queue
// and the result is NDIS_STATUS_PENDING.
NDIS_STATUS SendOnce(ATMUSB_LAN_INSTANCE* adapter, PNDIS_PACKET packet) {
  if (adapter->LinkUp == 0 || adapter->Vc == nullptr) return NDIS_STATUS_FAILURE;
  const bool pppoe_only = g_Driver.PppoeOnlyStatistics != FALSE;
  UCHAR header[kEthernetHeaderSize];
  if (CopyFromPacket(packet, header, kEthernetHeaderSize) < kEthernetHeaderSize) {
    if (!pppoe_only) AtmUniCount(adapter->Vc, kAtmUniSendErrors);
    return NDIS_STATUS_FAILURE;
  }
  const USHORT type = LoadBe16(header + 12);
  // Written at every send: the queue's link shares these bytes.
  const bool pppoe = type == kEtherTypePppoeDiscovery || type == kEtherTypePppoeSession;
  packet->MiniportReserved[0] = pppoe ? kRfc1483PppoeMark : 0;
  const BOOLEAN counted = !pppoe_only || pppoe ? TRUE : FALSE;

  BOOLEAN strip = FALSE;
  PNDIS_BUFFER trailer = nullptr;
  if (IsBridged(adapter)) {
    const bool padded_type = type == kEtherTypeIpv4 || type == kEtherTypeArp || type == kEtherTypeIpv6;
    if (padded_type && PacketLength(packet) < kEthernetMinimum) trailer = adapter->PadBuffer;
  } else if (type == kEtherTypeIpv4) {
    strip = TRUE;
  } else {
    if (type == kEtherTypeArp) Rfc1483ArpReply(adapter, packet);
    return NDIS_STATUS_SUCCESS;
  }

  Rfc1483SendQueue* queue = &adapter->SendQueue1483;
  NdisAcquireSpinLock(&queue->Lock);
  const ULONG completions = queue->Completions;
  NdisReleaseSpinLock(&queue->Lock);
  switch (AtmUniLanSendPacket(adapter->Vc, packet, strip, 0, 0, 0, trailer, counted)) {
    case ATM_UNI_SUCCESS:
    case ATM_UNI_PENDING: return NDIS_STATUS_SUCCESS;
    case ATM_UNI_NO_RESOURCES: break;
    default: return NDIS_STATUS_FAILURE;
  }
  NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
  NdisAcquireSpinLock(&queue->Lock);
  Append(queue, packet);
  const bool missed = queue->Completions != completions;
  NdisReleaseSpinLock(&queue->Lock);
  if (missed) Drain(adapter);
  return NDIS_STATUS_PENDING;
}

// One drainer at a time: a completion that comes meanwhile (also inline, from inside the
// drainer's own send) only asks it to go round once more, so nothing recurses.
void Drain(ATMUSB_LAN_INSTANCE* adapter) {
  Rfc1483SendQueue* queue = &adapter->SendQueue1483;
  NdisAcquireSpinLock(&queue->Lock);
  if (queue->Draining) {
    queue->DrainAgain = TRUE;
    NdisReleaseSpinLock(&queue->Lock);
    return;
  }
  queue->Draining = TRUE;
  for (;;) {
    queue->DrainAgain = FALSE;
    PNDIS_PACKET packet = TakeHead(queue);
    if (packet == nullptr) break;
    NdisReleaseSpinLock(&queue->Lock);
    NDIS_STATUS status = SendOnce(adapter, packet);
    if (status != NDIS_STATUS_PENDING) NdisMSendComplete(adapter->MiniportAdapterHandle, packet, status);
    NdisAcquireSpinLock(&queue->Lock);
    // The packet found no buffer again and went to the end: wait for the next completion.
    if (status == NDIS_STATUS_PENDING && !queue->DrainAgain) break;
  }
  queue->Draining = FALSE;
  NdisReleaseSpinLock(&queue->Lock);
}

void FailQueuedPackets(ATMUSB_LAN_INSTANCE* adapter) {
  Rfc1483SendQueue* queue = &adapter->SendQueue1483;
  for (;;) {
    NdisAcquireSpinLock(&queue->Lock);
    PNDIS_PACKET packet = TakeHead(queue);
    NdisReleaseSpinLock(&queue->Lock);
    if (packet == nullptr) return;
    NdisMSendComplete(adapter->MiniportAdapterHandle, packet, NDIS_STATUS_FAILURE);
  }
}

// The USB PHY reports no line status; link changes come from the line poll.
ULONG LineStatus(PVOID, ULONG, ULONG, ULONG) { return ATM_UNI_SUCCESS; }

void AllocatePadBuffer(ATMUSB_LAN_INSTANCE* adapter) {
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisAllocateBufferPool(&status, &adapter->PadBufferPool, 2);
  if (status != NDIS_STATUS_SUCCESS) {
    adapter->PadBufferPool = nullptr;
    return;
  }
  NdisZeroMemory(adapter->PadMemory, sizeof adapter->PadMemory);
  NdisAllocateBuffer(&status, &adapter->PadBuffer, adapter->PadBufferPool, adapter->PadMemory,
                     sizeof adapter->PadMemory);
  if (status != NDIS_STATUS_SUCCESS) adapter->PadBuffer = nullptr;
}

void FreePadBuffer(ATMUSB_LAN_INSTANCE* adapter) {
  if (adapter->PadBuffer != nullptr) NdisFreeBuffer(adapter->PadBuffer);
  adapter->PadBuffer = nullptr;
  if (adapter->PadBufferPool != nullptr) NdisFreeBufferPool(adapter->PadBufferPool);
  adapter->PadBufferPool = nullptr;
  NdisZeroMemory(adapter->PadMemory, sizeof adapter->PadMemory);
}

// ---- Indications ----

// A frame being indicated: TransferData copies only from one of these, and only while it lasts.
struct Indication {
  LIST_ENTRY Link;
  const UCHAR* Data;
  ULONG Length;
};

void Indicate(ATMUSB_LAN_INSTANCE* adapter, const UCHAR* header, const UCHAR* lookahead, ULONG length) {
  Indication indication{{}, lookahead, length};
  NdisAcquireSpinLock(&adapter->IndicationLock);
  InsertTailList(&adapter->Indications, &indication.Link);
  NdisReleaseSpinLock(&adapter->IndicationLock);
  NdisMEthIndicateReceive(adapter->MiniportAdapterHandle, &indication, const_cast<UCHAR*>(header),
                          kEthernetHeaderSize, const_cast<UCHAR*>(lookahead), length, length);
  NdisMEthIndicateReceiveComplete(adapter->MiniportAdapterHandle);
  NdisAcquireSpinLock(&adapter->IndicationLock);
  RemoveEntryList(&indication.Link);
  NdisReleaseSpinLock(&adapter->IndicationLock);
}

bool IsLiveIndication(ATMUSB_LAN_INSTANCE* adapter, const Indication* wanted) VEL_REQUIRES(adapter->IndicationLock) {
  for (PLIST_ENTRY entry = adapter->Indications.Flink; entry != &adapter->Indications; entry = entry->Flink) {
    if (CONTAINING_RECORD(entry, Indication, Link) == wanted) return true;
  }
  return false;
}

void ReturnBuffer(ATMUSB_ADAPTER* common, PVOID buffer) {
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(common);
  AtmUniReturnRxBuffer(adapter->Vc, static_cast<RxBuffer*>(buffer));
}

// Where the Ethernet header and the data behind it lie in a received frame of the adapter's
// mode; false (counted by the caller) when the header does not match or the frame is too short
// to hold it. In the routed modes the header is made up in `made_up`.
bool LocateFrame(ATMUSB_LAN_INSTANCE* adapter, const UCHAR* data, ULONG length, UCHAR* made_up,
                 const UCHAR** header, const UCHAR** lookahead, ULONG* lookahead_length) {
  const Encapsulation& encapsulation = kEncapsulations[adapter->Rfc1483Mode];
  const ULONG size = encapsulation.Length;
  if (length < size) return false;
  ULONG tail = 0;
  if (std::memcmp(data, encapsulation.Header, size) != 0) {
    if (adapter->Rfc1483Mode != kModeLlcBridged || std::memcmp(data, kLlcBridgedWithFcs, size) != 0) return false;
    // The FCS goes unchecked: the frame came whole through AAL5's own CRC.
    tail = kFcsSize;
  }
  if (IsBridged(adapter)) {
    if (length < size + kEthernetHeaderSize + tail) return false;
    *header = data + size;
    *lookahead = data + size + kEthernetHeaderSize;
    *lookahead_length = length - size - kEthernetHeaderSize - tail;
    return true;
  }
  if (length == size) return false;
  std::memcpy(made_up, adapter->CurrentAddress, 6);
  std::memcpy(made_up + 6, adapter->CurrentAddress, 6);
  made_up[12] = kEtherTypeIpv4 >> 8;
  made_up[13] = kEtherTypeIpv4 & 0xFF;
  *header = made_up;
  *lookahead = data + size;
  *lookahead_length = length - size;
  return true;
}

}  // namespace

void Rfc1483InitializeSendQueue(ATMUSB_LAN_INSTANCE* adapter) {
  Rfc1483SendQueue* queue = &adapter->SendQueue1483;
  NdisAllocateSpinLock(&queue->Lock);
  NdisAcquireSpinLock(&queue->Lock);
  queue->Head = queue->Tail = nullptr;
  queue->Count = 0;
  queue->Draining = FALSE;
  queue->DrainAgain = FALSE;
  queue->Completions = 0;
  NdisReleaseSpinLock(&queue->Lock);
  NdisAllocateSpinLock(&adapter->MulticastLock);
  NdisAllocateSpinLock(&adapter->IndicationLock);
  NdisAcquireSpinLock(&adapter->IndicationLock);
  InitializeListHead(&adapter->Indications);
  NdisReleaseSpinLock(&adapter->IndicationLock);
}

void Rfc1483FreeSendQueue(ATMUSB_LAN_INSTANCE* adapter) {
  NdisFreeSpinLock(&adapter->SendQueue1483.Lock);
  NdisFreeSpinLock(&adapter->MulticastLock);
  NdisFreeSpinLock(&adapter->IndicationLock);
}

BOOLEAN Rfc1483Bind(ATMUSB_LAN_INSTANCE* adapter, PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device) {
  if (adapter->Rfc1483Mode > kModeVcMuxRouted) return FALSE;
  const Encapsulation& encapsulation = kEncapsulations[adapter->Rfc1483Mode];
  std::memcpy(adapter->EncapsulationHeader, encapsulation.Header, sizeof(encapsulation.Header));
  adapter->HeaderLength = encapsulation.Length;

  adapter->AtmUniHandle = AtmUniCreate(static_cast<ATMUSB_ADAPTER*>(adapter), LineStatus, nullptr,
                                       kRfc1483MaxSdu, adapter->RxBufferCount, adapter->TxBufferCount,
                                       adapter->MiniportAdapterHandle, phy_bind, phy_device,
                                       adapter->PermanentAddress, adapter->OutChannel, adapter->InChannel,
                                       adapter->MaxDataRate, adapter->IsoNumPackets, kAtmUniLanPath);
  if (adapter->AtmUniHandle == nullptr) return FALSE;
  adapter->AtmUniHandle->PppoeOnlyStatistics = g_Driver.PppoeOnlyStatistics;
  adapter->Vc = AtmUniCreateVc(static_cast<ATMUSB_ADAPTER*>(adapter), adapter->AtmUniHandle, Rfc1483Receive,
                               Rfc1483SendComplete);
  if (adapter->Vc == nullptr) return FALSE;
  if (AtmUniActivateVc(adapter->Vc, adapter->Rfc1483Vpi, adapter->Rfc1483Vci, ATM_UNI_AAL_TYPE_5, kRfc1483MaxSdu,
                       adapter->EncapsulationHeader, adapter->HeaderLength) != ATM_UNI_SUCCESS) {
    return FALSE;
  }
  AllocatePadBuffer(adapter);
  return TRUE;
}

void Rfc1483Unbind(ATMUSB_LAN_INSTANCE* adapter) {
  FailQueuedPackets(adapter);
  if (adapter->AtmUniHandle != nullptr) AtmUniDestroy(adapter->AtmUniHandle);
  adapter->AtmUniHandle = nullptr;
  adapter->Vc = nullptr;
  // The PHY's unbind completed what it held; a completion then may have queued nothing new,
  // but whatever is there goes back failed rather than never.
  FailQueuedPackets(adapter);
  FreePadBuffer(adapter);
}

NDIS_STATUS Rfc1483Send(NDIS_HANDLE miniport_adapter_context, PNDIS_PACKET packet, UINT /*flags*/) {
  if (packet == nullptr) return NDIS_STATUS_FAILURE;
  return SendOnce(static_cast<ATMUSB_LAN_INSTANCE*>(miniport_adapter_context), packet);
}

void Rfc1483SendComplete(PVOID user_context, PVOID /*packet*/) {
  ATMUSB_LAN_INSTANCE* adapter = LanAdapterOf(user_context);
  Rfc1483SendQueue* queue = &adapter->SendQueue1483;
  NdisAcquireSpinLock(&queue->Lock);
  ++queue->Completions;
  NdisReleaseSpinLock(&queue->Lock);
  Drain(adapter);
}

void Rfc1483Receive(PVOID user_context, PVOID /*vc_context*/, RxBuffer* buffer, UCHAR /*uu*/, UCHAR /*cpi*/) {
  ATMUSB_LAN_INSTANCE* adapter = LanAdapterOf(user_context);
  if (!adapter->Miniport.QueueCallback(adapter, Rfc1483ReceiveDeferred, buffer, ReturnBuffer)) {
    AtmUniReturnRxBuffer(adapter->Vc, buffer);
  }
}

void Rfc1483ReceiveDeferred(ATMUSB_ADAPTER* common, PVOID context) {
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(common);
  auto* buffer = static_cast<RxBuffer*>(context);
  UCHAR made_up[kEthernetHeaderSize];
  const UCHAR* header = nullptr;
  const UCHAR* lookahead = nullptr;
  ULONG length = 0;
  if (!LocateFrame(adapter, buffer->Data, buffer->Length, made_up, &header, &lookahead, &length)) {
    IncrementDiscardCount(adapter->AtmUniHandle);
  } else if (!Rfc1483FilterFrame(adapter, header) && adapter->LinkUp != 0) {
    Indicate(adapter, header, lookahead, length);
  }
  AtmUniReturnRxBuffer(adapter->Vc, buffer);
}

BOOLEAN Rfc1483FilterFrame(ATMUSB_LAN_INSTANCE* adapter, const UCHAR* destination) {
  const ULONG filter = adapter->PacketFilter;
  if ((filter & kRfc1483FilterPromiscuous) != 0) return FALSE;
  if ((destination[0] & 0x01) == 0) {
    if ((filter & kRfc1483FilterDirected) == 0) return TRUE;
    return std::memcmp(destination, adapter->CurrentAddress, 6) == 0 ? FALSE : TRUE;
  }
  // Kept as the adapter always did: FF FF in the first two bytes is broadcast, whatever follows.
  if (destination[0] == 0xFF && destination[1] == 0xFF) {
    return (filter & kRfc1483FilterBroadcast) != 0 ? FALSE : TRUE;
  }
  if ((filter & kRfc1483FilterAllMulticast) != 0) return FALSE;
  if ((filter & kRfc1483FilterMulticast) == 0) return TRUE;
  bool listed = false;
  NdisAcquireSpinLock(&adapter->MulticastLock);
  for (USHORT i = 0; i < adapter->MulticastCount && !listed; ++i) {
    listed = std::memcmp(adapter->MulticastList[i], destination, 6) == 0;
  }
  NdisReleaseSpinLock(&adapter->MulticastLock);
  return listed ? FALSE : TRUE;
}

// Kept as the adapter always did: any 42-byte ARP packet is answered, request or not, and the
// answer reaches the protocols whatever the filter says.
void Rfc1483ArpReply(ATMUSB_LAN_INSTANCE* adapter, PNDIS_PACKET packet) {
  if (PacketLength(packet) != kArpPacketSize) return;
  UCHAR frame[kArpPacketSize];
  if (CopyFromPacket(packet, frame, kArpPacketSize) != kArpPacketSize) return;
  // ARP (RFC 826) over Ethernet: sender hardware and protocol addresses at 22 and 28, target
  // ones at 32 and 38, the operation at 20.
  UCHAR* sender_hardware = frame + 22;
  UCHAR* sender_protocol = frame + 28;
  UCHAR* target_hardware = frame + 32;
  UCHAR* target_protocol = frame + 38;
  if (std::memcmp(sender_protocol, target_protocol, 4) == 0) return;
  UCHAR asked[4];
  std::memcpy(asked, target_protocol, 4);
  std::memcpy(target_protocol, sender_protocol, 4);
  std::memcpy(sender_protocol, asked, 4);
  std::memcpy(target_hardware, sender_hardware, 6);
  std::memcpy(sender_hardware, adapter->CurrentAddress, 2);
  std::memcpy(sender_hardware + 2, asked, 4);
  frame[20] = 0;
  frame[21] = 2;
  std::memcpy(frame, frame + 6, 6);
  std::memcpy(frame + 6, adapter->CurrentAddress, 2);
  std::memcpy(frame + 8, asked, 4);
  Indicate(adapter, frame, frame + kEthernetHeaderSize, kArpPacketSize - kEthernetHeaderSize);
}

NDIS_STATUS Rfc1483TransferData(PNDIS_PACKET packet, PUINT bytes_transferred, NDIS_HANDLE miniport_adapter_context,
                                NDIS_HANDLE miniport_receive_context, UINT byte_offset, UINT bytes_to_transfer) {
  if (bytes_transferred == nullptr) return NDIS_STATUS_FAILURE;
  *bytes_transferred = 0;
  if (bytes_to_transfer == 0) return NDIS_STATUS_SUCCESS;
  PNDIS_BUFFER buffer = nullptr;
  if (packet != nullptr) NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
  if (buffer == nullptr) return NDIS_STATUS_FAILURE;
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(miniport_adapter_context);
  const auto* indication = static_cast<const Indication*>(miniport_receive_context);
  NdisAcquireSpinLock(&adapter->IndicationLock);
  // Only a frame being indicated can be copied, and only the bytes it holds.
  if (!IsLiveIndication(adapter, indication) || byte_offset > indication->Length) {
    NdisReleaseSpinLock(&adapter->IndicationLock);
    return NDIS_STATUS_FAILURE;
  }
  ULONG remaining = indication->Length - byte_offset;
  if (remaining > bytes_to_transfer) remaining = bytes_to_transfer;
  const UCHAR* from = indication->Data + byte_offset;
  UINT copied = 0;
  while (buffer != nullptr && remaining > 0) {
    PVOID address = nullptr;
    UINT size = 0;
    NdisQueryBuffer(buffer, &address, &size);
    if (address == nullptr && size != 0) break;
    UINT take = size < remaining ? size : remaining;
    if (take != 0) std::memcpy(address, from + copied, take);
    copied += take;
    remaining -= take;
    NdisGetNextBuffer(buffer, &buffer);
  }
  NdisReleaseSpinLock(&adapter->IndicationLock);
  *bytes_transferred = copied;
  return NDIS_STATUS_SUCCESS;
}
