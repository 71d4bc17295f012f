#include "driver/atm/atmuni.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driver/adapter/adapter.h"
#include "driver/atm/aal5.h"
#include "driver/atm/oam.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/executive.h"

using velarion::core::LoadBe32;
using velarion::core::StoreBe32;

namespace {

// Tag of the adapter's NDIS allocations, as the drivers write it in memory order.
constexpr ULONG kAtmUniPoolTag = 'C' | 'V' << 8 | 'L' << 16 | static_cast<ULONG>('n') << 24;

ULONG g_DebugLevel;
ULONG g_DebugModule;

// A transmit buffer with its owner word: 1 while the PHY holds it. Whoever takes it back to 0
// (the send completion, or the sender after a refusal) puts the buffer on the free list, so a
// buffer returns exactly once whichever way the PHY reports it.
struct TxSlot {
  TxBuffer Buffer;
  volatile LONG AtPhy;
  // Whether the buffer's PhySend call is under way (kInCall), and whether a failed completion
  // came inside it (kFailedInCall): see AtmUniHandToPhy.
  volatile LONG SendCall;
  // A frame the counters leave out (the Ethernet adapter's PPPoE-only statistics): its failed
  // transfer is not counted either.
  bool Uncounted;
};

constexpr LONG kNoCall = 0;
constexpr LONG kInCall = 1;
constexpr LONG kFailedInCall = 2;

TxSlot* SlotOf(TxBuffer* buffer) { return CONTAINING_RECORD(buffer, TxSlot, Buffer); }
PUCHAR TxDataOf(TxSlot* slot) { return reinterpret_cast<PUCHAR>(slot + 1); }
PUCHAR RxDataOf(RxBuffer* buffer) { return reinterpret_cast<PUCHAR>(buffer + 1); }

PVOID Allocate(ULONG length) {
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, length, kAtmUniPoolTag) != NDIS_STATUS_SUCCESS) return nullptr;
  NdisZeroMemory(memory, length);
  return memory;
}

void Free(PVOID memory, ULONG length) {
  NdisZeroMemory(memory, length);
  NdisFreeMemory(memory, length, 0);
}

AtmUniBuffer* PoolTake(AtmUniBufferPool* pool) {
  NdisAcquireSpinLock(&pool->Lock);
  AtmUniBuffer* buffer = pool->FreeList;
  if (buffer != nullptr) pool->FreeList = buffer->Next;
  NdisReleaseSpinLock(&pool->Lock);
  if (buffer != nullptr) buffer->Next = nullptr;
  return buffer;
}

void PoolPut(AtmUniBufferPool* pool, AtmUniBuffer* buffer) {
  NdisAcquireSpinLock(&pool->Lock);
  buffer->Next = pool->FreeList;
  pool->FreeList = buffer;
  NdisReleaseSpinLock(&pool->Lock);
}

TxBuffer* TakeTxBuffer(AtmUni* atm) { return PoolTake(&atm->TxPool); }
void PutTxBuffer(AtmUni* atm, TxBuffer* buffer) { PoolPut(&atm->TxPool, buffer); }

}  // namespace

TxBuffer* AtmUniTakeTxBuffer(AtmUni* atm) { return TakeTxBuffer(atm); }
void AtmUniPutTxBuffer(AtmUni* atm, TxBuffer* buffer) { PutTxBuffer(atm, buffer); }
BOOLEAN AtmUniTakeBackFromPhy(AtmUni* atm, TxBuffer* buffer) {
  // A report of a buffer that is no longer the PHY's (a second one) is ignored.
  if (InterlockedExchange(&SlotOf(buffer)->AtPhy, 0) != 1) return FALSE;
  PutTxBuffer(atm, buffer);
  return TRUE;
}

namespace {

// Hands a filled transmit buffer to the PHY. Result 1 means either that the PHY refused the
// buffer without taking it or that the lower driver refused it after the PHY submitted it; in
// the second case the completion has already run (a request that is not pending is complete)
// and cleared the owner word, so only an untaken buffer goes back here.
}  // namespace

// A frame's transfer that fails after the PHY took it (result 0 or 2) is counted as not sent, as
// a refusal is: NDISWAN was told it was sent. Its completion may run inside PhySend, before the
// result is known; then the count is left to the end of the call, where a result of 1 means the
// sender counts the refusal itself.
ULONG AtmUniHandToPhy(AtmUni* atm, TxBuffer* buffer, PVOID send_context, BOOLEAN counted) {
  TxSlot* slot = SlotOf(buffer);
  slot->Uncounted = counted == FALSE;
  InterlockedExchange(&slot->AtPhy, 1);
  InterlockedExchange(&slot->SendCall, kInCall);
  ULONG result = atm->PhySend(atm->PhyContext, buffer, send_context);
  const bool failed_inside = InterlockedExchange(&slot->SendCall, kNoCall) == kFailedInCall;
  if (result != ATM_UNI_SUCCESS && result != ATM_UNI_PENDING) {
    if (InterlockedExchange(&slot->AtPhy, 0) == 1) PutTxBuffer(atm, buffer);
  } else if (failed_inside && send_context != nullptr && counted != FALSE) {
    AtmUniCount(static_cast<AtmUniVc*>(send_context), kAtmUniSendErrors);
  }
  return result;
}

namespace {

ULONG HandToPhy(AtmUni* atm, TxBuffer* buffer, PVOID send_context) { return AtmUniHandToPhy(atm, buffer, send_context); }

ATMUSB_ADAPTER* AdapterOf(AtmUni* atm) { return static_cast<ATMUSB_ADAPTER*>(atm->UserContext); }

AtmUniVc* FindVcLocked(AtmUni* atm, ULONG key) VEL_REQUIRES(atm->VcListLock) {
  PLIST_ENTRY head = &atm->Buckets[AtmUniBucket(key)];
  for (PLIST_ENTRY entry = head->Flink; entry != head; entry = entry->Flink) {
    AtmUniVc* vc = CONTAINING_RECORD(entry, AtmUniVc, Link);
    if (vc->Key == key) return vc;
  }
  return nullptr;
}

// A deactivated VC keeps its key, so a cell for it is told apart from one for no VC at all.
AtmUniVc* FindInactiveVcLocked(AtmUni* atm, ULONG key) VEL_REQUIRES(atm->VcListLock) {
  for (PLIST_ENTRY entry = atm->InactiveVcs.Flink; entry != &atm->InactiveVcs; entry = entry->Flink) {
    AtmUniVc* vc = CONTAINING_RECORD(entry, AtmUniVc, Link);
    if (vc->Key == key && vc->AalType != 0) return vc;
  }
  return nullptr;
}

void FreeHeaderLocked(AtmUniVc* vc) VEL_REQUIRES(vc->Lock) {
  if (vc->EncapsulationHeader != nullptr) Free(vc->EncapsulationHeader, vc->EncapsulationHeaderLength);
  vc->EncapsulationHeader = nullptr;
  vc->EncapsulationHeaderLength = 0;
}

// Replaces the stored encapsulation header; false when no memory was left.
bool StoreHeader(AtmUniVc* vc, const UCHAR* header, USHORT length) {
  PUCHAR copy = nullptr;
  if (header != nullptr && length > 0) {
    copy = static_cast<PUCHAR>(Allocate(length));
    if (copy == nullptr) return false;
    std::memcpy(copy, header, length);
  }
  NdisAcquireSpinLock(&vc->Lock);
  FreeHeaderLocked(vc);
  vc->EncapsulationHeader = copy;
  vc->EncapsulationHeaderLength = copy != nullptr ? length : 0;
  NdisReleaseSpinLock(&vc->Lock);
  return true;
}

void FreePools(AtmUni* atm) {
  while (TxBuffer* buffer = PoolTake(&atm->TxPool)) Free(SlotOf(buffer), sizeof(TxSlot) + atm->TxPool.BufferSize);
  while (RxBuffer* buffer = PoolTake(&atm->RxPool)) Free(buffer, sizeof(RxBuffer) + atm->RxPool.BufferSize);
}

bool FillPools(AtmUni* atm) {
  for (USHORT i = 0; i < atm->TxPool.BufferCount; ++i) {
    auto* slot = static_cast<TxSlot*>(Allocate(sizeof(TxSlot) + atm->TxPool.BufferSize));
    if (slot == nullptr) return false;
    slot->Buffer.Data = TxDataOf(slot);
    PutTxBuffer(atm, &slot->Buffer);
  }
  for (USHORT i = 0; i < atm->RxPool.BufferCount; ++i) {
    auto* buffer = static_cast<RxBuffer*>(Allocate(sizeof(RxBuffer) + atm->RxPool.BufferSize));
    if (buffer == nullptr) return false;
    buffer->Data = RxDataOf(buffer);
    AtmUniPutRxBuffer(atm, buffer);
  }
  return true;
}

ULONG PhyLineStatus(PVOID user_context, ULONG status, ULONG rate1, ULONG rate2) {
  auto* atm = static_cast<AtmUni*>(user_context);
  atm->LineStatus = status;
  atm->LineRate1 = rate1;
  atm->LineRate2 = rate2;
  return atm->LineStatusHandler != nullptr ? atm->LineStatusHandler(atm->UserContext, status, rate1, rate2)
                                           : ATM_UNI_SUCCESS;
}

void PhyInterruptData(PVOID user_context, InterruptMessageRecord* record) {
  auto* atm = static_cast<AtmUni*>(user_context);
  if (atm->InterruptDataHandler != nullptr) atm->InterruptDataHandler(atm->UserContext, record);
}

bool BindPhy(AtmUni* atm, PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device) {
  BindInput input{};
  input.UserContext = atm;
  const bool lan = atm->Path == kAtmUniLanPath;
  input.ReceiveRoutine = lan ? AtmUniLanPhyReceive : AtmUniPhyReceive;
  input.SendCompleteRoutine = lan ? AtmUniLanPhySendComplete : AtmUniPhySendComplete;
  input.LineStatusRoutine = PhyLineStatus;
  input.InterruptDataRoutine = PhyInterruptData;
  input.PhyDeviceHandle = phy_device;
  input.SendIrpCount = atm->TxPool.BufferCount;
  input.BulkInIrpCount = kAtmUniBulkInIrpCount;
  input.ReceiveBufferSize = kAtmUniPhyReceiveBufferSize;
  input.OutChannel = atm->OutChannel;
  input.InChannel = atm->InChannel;
  input.MaxDataRate = atm->MaxDataRate;
  input.IsoNumPackets = atm->IsoNumPackets;
  BindOutput output{};
  if (phy_bind(&input, &output) != 0 || output.PhySend == nullptr) return false;
  atm->PhyContext = output.PhyContext;
  atm->PhySend = output.PhySend;
  atm->PhyUnbind = output.PhyUnbind;
  std::memcpy(atm->PhyUniqueId, output.PhyUniqueId, sizeof(atm->PhyUniqueId));
  atm->PhyBound = TRUE;
  return true;
}

}  // namespace

// ---- Within the layer ----

RxBuffer* AtmUniTakeRxBuffer(AtmUni* atm) { return PoolTake(&atm->RxPool); }

void AtmUniPutRxBuffer(AtmUni* atm, RxBuffer* buffer) {
  // The layer above may have moved the data start; the next frame begins at the area's start.
  buffer->Data = RxDataOf(buffer);
  buffer->Length = 0;
  PoolPut(&atm->RxPool, buffer);
}

void AtmUniWriteCellHeader(PUCHAR header, UCHAR vpi, ULONG vci, UCHAR pti, UCHAR clp) {
  StoreBe32(header, static_cast<ULONG>(vpi) << 20 | (vci & 0xFFFF) << 4 | (pti & 7u) << 1 | (clp & 1u));
  header[4] = 0;
}

AtmUniCellCursor AtmUniBeginFrame(AtmUniVc* vc, TxBuffer* buffer, UCHAR uu, UCHAR cpi, UCHAR clp) {
  vc->Uu = uu;
  vc->Cpi = cpi;
  vc->HeaderTemplate[3] = static_cast<UCHAR>((vc->HeaderTemplate[3] & ~kAtmClpBit) | (clp ? kAtmClpBit : 0));
  AtmUniCrcRunStart(&vc->TxCrc);
  vc->TxCellFree = 0;
  vc->TxCellHeader = nullptr;
  return AtmUniCellCursor{buffer->Data, buffer->Data + vc->Owner->TxPool.BufferSize, FALSE};
}

// ---- Creation and binding ----

void AtmUniGlobalInitialize() {
  AtmUniCrc32Initialize();
  OamCrc10Initialize();
}

AtmUni* AtmUniCreate(PVOID user_context, AtmUniLineStatusHandler line_status,
                     AtmUniInterruptDataHandler interrupt_data, USHORT max_sdu,
                     USHORT rx_buffer_count, USHORT tx_buffer_count, NDIS_HANDLE miniport_handle,
                     PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device, PUCHAR phy_unique_id,
                     UCHAR out_channel, UCHAR in_channel, USHORT max_data_rate,
                     ULONG iso_num_packets, AtmUniPath path) {
  if (phy_bind == nullptr || phy_unique_id == nullptr) return nullptr;
  auto* atm = static_cast<AtmUni*>(Allocate(sizeof(AtmUni)));
  if (atm == nullptr) return nullptr;
  NdisAllocateSpinLock(&atm->VcListLock);
  NdisAllocateSpinLock(&atm->RxPool.Lock);
  NdisAllocateSpinLock(&atm->TxPool.Lock);
  NdisAcquireSpinLock(&atm->VcListLock);
  InitializeListHead(&atm->InactiveVcs);
  for (LIST_ENTRY& bucket : atm->Buckets) InitializeListHead(&bucket);
  NdisReleaseSpinLock(&atm->VcListLock);
  atm->UserContext = user_context;
  atm->LineStatusHandler = line_status;
  atm->InterruptDataHandler = interrupt_data;
  atm->MiniportHandle = miniport_handle;
  atm->MaxSdu = max_sdu;
  atm->RxPool.BufferSize = static_cast<ULONG>(max_sdu) + 106;
  atm->RxPool.BufferCount = rx_buffer_count;
  atm->TxPool.BufferSize = static_cast<ULONG>(max_sdu) / kAtmCellPayloadSize * kAtmCellSize + 106;
  atm->TxPool.BufferCount = tx_buffer_count;
  atm->OutChannel = out_channel;
  atm->InChannel = in_channel;
  atm->MaxDataRate = max_data_rate;
  atm->IsoNumPackets = iso_num_packets;
  atm->Path = path;
  if (!FillPools(atm) || !BindPhy(atm, phy_bind, phy_device)) {
    AtmUniDestroy(atm);
    return nullptr;
  }
  std::memcpy(phy_unique_id, atm->PhyUniqueId, sizeof(atm->PhyUniqueId));
  return atm;
}

void AtmUniDestroy(AtmUni* atm) {
  if (atm->PhyBound) {
    if (atm->PhyUnbind != nullptr) atm->PhyUnbind(atm->PhyContext);
    atm->PhyContext = nullptr;
    atm->PhySend = nullptr;
    atm->PhyUnbind = nullptr;
    atm->PhyBound = FALSE;
  }
  // The PHY's unbind completed what it held, and a completion may have left a packet waiting;
  // nothing sends it now, so NDISWAN gets it back failed rather than never.
  AtmUniFlushSendQueue(atm);
  // Inactive VCs are closed too: the layer above may have left one deactivated.
  for (;;) {
    NdisAcquireSpinLock(&atm->VcListLock);
    AtmUniVc* vc = nullptr;
    for (ULONG i = 0; i < kAtmUniBucketCount && vc == nullptr; ++i) {
      if (!IsListEmpty(&atm->Buckets[i])) vc = CONTAINING_RECORD(atm->Buckets[i].Flink, AtmUniVc, Link);
    }
    if (vc == nullptr && !IsListEmpty(&atm->InactiveVcs)) {
      vc = CONTAINING_RECORD(atm->InactiveVcs.Flink, AtmUniVc, Link);
    }
    NdisReleaseSpinLock(&atm->VcListLock);
    if (vc == nullptr) break;
    AtmUniCloseVc(vc);
  }
  FreePools(atm);
  NdisFreeSpinLock(&atm->VcListLock);
  NdisFreeSpinLock(&atm->RxPool.Lock);
  NdisFreeSpinLock(&atm->TxPool.Lock);
  Free(atm, sizeof(AtmUni));
}

// ---- Circuits ----

AtmUniVc* AtmUniCreateVc(PVOID user_context, AtmUni* atm, AtmUniVcReceiveHandler receive,
                         AtmUniVcSendCompleteHandler send_complete) {
  auto* vc = static_cast<AtmUniVc*>(Allocate(sizeof(AtmUniVc)));
  if (vc == nullptr) return nullptr;
  NdisAllocateSpinLock(&vc->Lock);
  vc->State = ATM_UNI_VC_STATE_INACTIVE;
  vc->Owner = atm;
  vc->UserContext = user_context;
  vc->VcReceiveHandler = receive;
  vc->VcSendCompleteHandler = send_complete;
  NdisAcquireSpinLock(&atm->VcListLock);
  InsertHeadList(&atm->InactiveVcs, &vc->Link);
  NdisReleaseSpinLock(&atm->VcListLock);
  return vc;
}

ULONG AtmUniActivateVc(AtmUniVc* vc, UCHAR vpi, USHORT vci, ULONG aal_type, USHORT max_sdu,
                       const UCHAR* header, USHORT header_length) {
  AtmUni* atm = vc->Owner;
  ULONG key = AtmUniKey(vpi, vci);
  if (vc->State == ATM_UNI_VC_STATE_ACTIVE && vc->Key == key && vc->AalType == aal_type) {
    if (header != nullptr && !StoreHeader(vc, header, header_length)) return ATM_UNI_NO_RESOURCES;
    return max_sdu > atm->MaxSdu ? ATM_UNI_NOT_ALLOWED : ATM_UNI_SUCCESS;
  }
  if (vc->State == ATM_UNI_VC_STATE_ACTIVE) AtmUniDeactivateVc(vc);
  if (AtmUniFindVc(atm, key) != nullptr) return ATM_UNI_DUPLICATE_VC;
  if (max_sdu > atm->MaxSdu || aal_type != ATM_UNI_AAL_TYPE_5) return ATM_UNI_NOT_ALLOWED;

  vc->MaxSdu = max_sdu;
  vc->Key = key;
  vc->AalType = aal_type;
  if (!StoreHeader(vc, header, header_length)) return ATM_UNI_NO_RESOURCES;
  NdisAcquireSpinLock(&vc->Lock);
  AtmUniWriteCellHeader(vc->HeaderTemplate, vpi, vci, 0, 0);
  NdisReleaseSpinLock(&vc->Lock);

  NdisAcquireSpinLock(&atm->VcListLock);
  // Another VC may have taken the key since the check above.
  bool taken = FindVcLocked(atm, key) != nullptr;
  if (!taken) {
    vc->State = ATM_UNI_VC_STATE_ACTIVE;
    RemoveEntryList(&vc->Link);
    InsertHeadList(&atm->Buckets[AtmUniBucket(key)], &vc->Link);
  }
  NdisReleaseSpinLock(&atm->VcListLock);
  if (taken) {
    StoreHeader(vc, nullptr, 0);
    return ATM_UNI_DUPLICATE_VC;
  }
  return ATM_UNI_SUCCESS;
}

void AtmUniDeactivateVc(AtmUniVc* vc) {
  AtmUni* atm = vc->Owner;
  NdisAcquireSpinLock(&vc->Lock);
  if (vc->RxHeld != nullptr) AtmUniPutRxBuffer(atm, vc->RxHeld);
  vc->RxHeld = nullptr;
  vc->ReassemblyPointer = nullptr;
  vc->RxFree = 0;
  bool was_active = vc->State == ATM_UNI_VC_STATE_ACTIVE;
  vc->State = ATM_UNI_VC_STATE_INACTIVE;
  FreeHeaderLocked(vc);
  NdisReleaseSpinLock(&vc->Lock);
  if (!was_active) return;
  NdisAcquireSpinLock(&atm->VcListLock);
  RemoveEntryList(&vc->Link);
  InsertHeadList(&atm->InactiveVcs, &vc->Link);
  NdisReleaseSpinLock(&atm->VcListLock);
}

void AtmUniCloseVc(AtmUniVc* vc) {
  AtmUni* atm = vc->Owner;
  AtmUniDeactivateVc(vc);
  NdisAcquireSpinLock(&atm->VcListLock);
  RemoveEntryList(&vc->Link);
  NdisReleaseSpinLock(&atm->VcListLock);
  NdisFreeSpinLock(&vc->Lock);
  Free(vc, sizeof(AtmUniVc));
}

void AtmUniSetVcFraming(AtmUniVc* vc, AtmUniFramingHandler framing) { vc->Framing = framing; }

AtmUniVc* AtmUniFindVc(AtmUni* atm, ULONG key) {
  NdisAcquireSpinLock(&atm->VcListLock);
  AtmUniVc* vc = FindVcLocked(atm, key);
  NdisReleaseSpinLock(&atm->VcListLock);
  return vc;
}

ULONG AtmUniEnumerateVcs(AtmUni* atm, ULONG* keys, USHORT* count) {
  if (atm == nullptr) return ATM_UNI_FAILURE;
  USHORT found = 0;
  NdisAcquireSpinLock(&atm->VcListLock);
  for (ULONG i = 0; i < kAtmUniBucketCount && found < kAtmUniMaxEnumeratedVcs; ++i) {
    PLIST_ENTRY head = &atm->Buckets[i];
    for (PLIST_ENTRY e = head->Flink; e != head && found < kAtmUniMaxEnumeratedVcs; e = e->Flink) {
      keys[found++] = CONTAINING_RECORD(e, AtmUniVc, Link)->Key;
    }
  }
  NdisReleaseSpinLock(&atm->VcListLock);
  *count = found;
  return ATM_UNI_SUCCESS;
}

ULONG AtmUniQueryVcStats(AtmUni* atm, ULONG key, ULONG* counters) {
  AtmUniVc* vc = AtmUniFindVc(atm, key);
  if (vc == nullptr) return ATM_UNI_FAILURE;
  std::memcpy(counters, vc->Counter, sizeof(vc->Counter));
  return ATM_UNI_SUCCESS;
}

ULONG AtmUniResetVcStats(AtmUni* atm, ULONG key) {
  AtmUniVc* vc = AtmUniFindVc(atm, key);
  if (vc == nullptr) return ATM_UNI_FAILURE;
  std::memset(vc->Counter, 0, sizeof(vc->Counter));
  return ATM_UNI_SUCCESS;
}

void AtmUniGetStats(AtmUni* atm, AtmUniStats* stats) { *stats = atm->Stats; }

void AtmUniSnapshotCellCounters(AtmUni* atm, ULONG* cells_received, ULONG* cells_sent) {
  *cells_received = atm->Stats.Counter[kAtmUniCellsReceived];
  *cells_sent = atm->Stats.Counter[kAtmUniCellsSent];
}

PVOID AtmUniGetPhyContext(AtmUni* atm) { return atm->PhyContext; }
void AtmUniSetDebugLevel(ULONG level) { g_DebugLevel = level; }
void AtmUniSetDebugModule(ULONG module) { g_DebugModule = module; }
void IncrementDiscardCount(AtmUni* atm) { ++atm->Stats.Counter[kAtmUniDiscards]; }

void AtmUniCountUnsentFrame(AtmUniVc* vc) { AtmUniCount(vc, kAtmUniSendErrors); }

// ---- Sending ----

void AtmUniInitializeSendQueue(AtmUniSendQueue* queue) {
  NdisAllocateSpinLock(&queue->Lock);
  NdisAcquireSpinLock(&queue->Lock);
  InitializeListHead(&queue->Packets);
  queue->Count = 0;
  NdisReleaseSpinLock(&queue->Lock);
}

namespace {

inline constexpr UCHAR kPppAddressControl[2] = {0xFF, 0x03};

// What a queued packet carries in MacReserved1 when it is a PPPoE discovery frame: the send
// completion then sends it again without a session header and does not complete it to NDIS,
// whose packet it is not.
char g_DiscoveryMark;
PVOID DiscoveryMark() { return &g_DiscoveryMark; }

void Enqueue(AtmUniSendQueue* queue, PNDIS_WAN_PACKET packet, AtmUniVc* vc, bool no_pppoe, bool at_head)
    VEL_REQUIRES(queue->Lock) {
  packet->MacReserved3 = vc;
  packet->MacReserved1 = no_pppoe ? DiscoveryMark() : nullptr;
  if (at_head) {
    InsertHeadList(&queue->Packets, &packet->WanPacketQueue);
  } else {
    InsertTailList(&queue->Packets, &packet->WanPacketQueue);
  }
  ++queue->Count;
}

PNDIS_WAN_PACKET Dequeue(AtmUniSendQueue* queue) {
  NdisAcquireSpinLock(&queue->Lock);
  PNDIS_WAN_PACKET packet = nullptr;
  if (queue->Count > 0) {
    packet = CONTAINING_RECORD(RemoveHeadList(&queue->Packets), NDIS_WAN_PACKET, WanPacketQueue);
    --queue->Count;
  }
  NdisReleaseSpinLock(&queue->Lock);
  return packet;
}

// The packet's frame as the VC's framing hook makes it go out; without a hook, as it stands.
bool Frame(AtmUniVc* vc, PNDIS_WAN_PACKET packet, bool no_pppoe, AtmUniFraming* framing, PUCHAR short_frame) {
  *framing = {packet->CurrentBuffer, packet->CurrentLength, FALSE};
  if (vc->Framing == nullptr) return true;
  return vc->Framing(vc->UserContext, packet, no_pppoe ? TRUE : FALSE, framing, short_frame) != FALSE;
}

// The send of one packet; `retry` is the send completion's second attempt at a queued packet,
// which is never queued again here.
ULONG SendPacket(AtmUniVc* vc, PNDIS_WAN_PACKET packet, bool no_pppoe, UCHAR uu, UCHAR cpi, UCHAR clp, bool retry) {
  AtmUni* atm = vc->Owner;
  ATMUSB_ADAPTER* adapter = packet->MacReserved4 != nullptr
                                 ? static_cast<ATMUSB_ADAPTER*>(packet->MacReserved4)
                                 : AdapterOf(atm);
  if (vc->State != ATM_UNI_VC_STATE_ACTIVE) {
    AtmUniCount(vc, kAtmUniSendErrors);
    return ATM_UNI_FAILURE;
  }
  NdisAcquireSpinLock(&vc->Lock);
  ULONG header_length = vc->EncapsulationHeaderLength;
  NdisReleaseSpinLock(&vc->Lock);
  if (packet->CurrentBuffer == nullptr || packet->CurrentLength == 0 ||
      packet->CurrentLength + header_length > vc->MaxSdu) {
    AtmUniCount(vc, kAtmUniSendErrors);
    return ATM_UNI_FAILURE;
  }

  TxBuffer* buffer = TakeTxBuffer(atm);
  if (retry) {
    if (buffer == nullptr) return ATM_UNI_PENDING;
  } else {
    AtmUniSendQueue* queue = &adapter->SendQueue;
    NdisAcquireSpinLock(&queue->Lock);
    bool queue_it = buffer == nullptr || queue->Count > 0;
    if (queue_it) Enqueue(queue, packet, vc, no_pppoe, false);
    NdisReleaseSpinLock(&queue->Lock);
    if (queue_it) {
      if (buffer != nullptr) PutTxBuffer(atm, buffer);
      return ATM_UNI_PENDING;
    }
  }

  // A frame the hook builds anew (a short one, padded) lives in short_frame until its bytes are
  // in cells. The hook may also take a short frame up to the Ethernet minimum, past the size
  // checked above, so the size is checked again.
  AtmUniFraming framing;
  UCHAR short_frame[kAtmUniShortFrameSize];
  bool refused = !Frame(vc, packet, no_pppoe, &framing, short_frame);
  ULONG pdu_length = header_length + (framing.Prefix ? 2 : 0) + framing.Length;
  if (refused || pdu_length > vc->MaxSdu) {
    PutTxBuffer(atm, buffer);
    AtmUniCount(vc, kAtmUniSendErrors);
    return ATM_UNI_FAILURE;
  }

  NdisAcquireSpinLock(&vc->Lock);
  AtmUniCellCursor cursor = AtmUniBeginFrame(vc, buffer, uu, cpi, clp);
  AtmUniSegmentData(vc, &cursor, vc->EncapsulationHeader, vc->EncapsulationHeaderLength, FALSE, 0);
  if (framing.Prefix) AtmUniSegmentData(vc, &cursor, kPppAddressControl, 2, FALSE, 0);
  auto cpcs_length = static_cast<USHORT>(vc->EncapsulationHeaderLength + (framing.Prefix ? 2 : 0) + framing.Length);
  AtmUniSegmentData(vc, &cursor, framing.Data, framing.Length, TRUE, cpcs_length);
  NdisReleaseSpinLock(&vc->Lock);
  if (cursor.Overflow) {
    PutTxBuffer(atm, buffer);
    AtmUniCount(vc, kAtmUniSendErrors);
    return ATM_UNI_FAILURE;
  }
  buffer->Length = static_cast<ULONG>(cursor.Next - buffer->Data);
  ULONG cells = buffer->Length / kAtmCellSize;

  ULONG result = HandToPhy(atm, buffer, vc);
  if (result == ATM_UNI_SUCCESS || result == ATM_UNI_PENDING) {
    AtmUniCount(vc, kAtmUniFramesSent);
    AtmUniCount(vc, kAtmUniCellsSent, cells);
    return ATM_UNI_SUCCESS;
  }
  AtmUniCount(vc, kAtmUniSendErrors);
  return ATM_UNI_FAILURE;
}

void DrainSendQueue(AtmUni* atm) {
  ATMUSB_ADAPTER* adapter = AdapterOf(atm);
  if (adapter == nullptr) return;
  AtmUniSendQueue* queue = &adapter->SendQueue;
  PNDIS_WAN_PACKET packet = Dequeue(queue);
  if (packet == nullptr) return;
  bool discovery = packet->MacReserved1 == DiscoveryMark();
  ULONG result = SendPacket(static_cast<AtmUniVc*>(packet->MacReserved3), packet, discovery, 0, 0, 0, true);
  if (result == ATM_UNI_SUCCESS) {
    if (!discovery) NdisMWanSendComplete(atm->MiniportHandle, packet, NDIS_STATUS_SUCCESS);
    return;
  }
  NdisAcquireSpinLock(&queue->Lock);
  Enqueue(queue, packet, static_cast<AtmUniVc*>(packet->MacReserved3), discovery, true);
  NdisReleaseSpinLock(&queue->Lock);
}

}  // namespace

ULONG AtmUniSendPacket(AtmUniVc* vc, PNDIS_WAN_PACKET packet, BOOLEAN no_pppoe, UCHAR uu, UCHAR cpi, UCHAR clp) {
  return SendPacket(vc, packet, no_pppoe != FALSE, uu, cpi, clp, false);
}

void AtmUniFlushSendQueue(AtmUni* atm) {
  ATMUSB_ADAPTER* adapter = AdapterOf(atm);
  if (adapter == nullptr) return;
  while (PNDIS_WAN_PACKET packet = Dequeue(&adapter->SendQueue)) {
    if (packet->MacReserved1 != DiscoveryMark()) {
      NdisMWanSendComplete(atm->MiniportHandle, packet, NDIS_STATUS_FAILURE);
    }
  }
}

void AtmUniCountFailedTransfer(TxBuffer* buffer, PVOID send_context, BOOLEAN failed) {
  // A frame of the VC whose transfer failed (the device gone, a pipe aborted with the transfer
  // still out) was reported sent and did not go: it counts as not sent. An OAM cell's has no VC.
  TxSlot* slot = SlotOf(buffer);
  if (failed && send_context != nullptr && !slot->Uncounted && InterlockedCompareExchange(&slot->AtPhy, 1, 1) == 1 &&
      InterlockedCompareExchange(&slot->SendCall, kFailedInCall, kInCall) != kInCall) {
    AtmUniCount(static_cast<AtmUniVc*>(send_context), kAtmUniSendErrors);
  }
}

void AtmUniPhySendComplete(PVOID user_context, TxBuffer* buffer, PVOID send_context, BOOLEAN failed) {
  auto* atm = static_cast<AtmUni*>(user_context);
  AtmUniCountFailedTransfer(buffer, send_context, failed);
  AtmUniTakeBackFromPhy(atm, buffer);
  DrainSendQueue(atm);
}

ULONG AtmUniSendOamCell(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell, BOOLEAN* sent) {
  if (sent != nullptr) *sent = FALSE;
  AtmUni* atm = adapter->AtmUniHandle;
  if (atm == nullptr || atm->PhySend == nullptr) return ATM_UNI_SUCCESS;
  TxBuffer* buffer = TakeTxBuffer(atm);
  if (buffer == nullptr) return ATM_UNI_SUCCESS;
  auto* out = reinterpret_cast<AtmCell*>(buffer->Data);
  AtmUniWriteCellHeader(out->Header, cell->Vpi, cell->Vci, cell->Pti, cell->Clp);
  std::memcpy(out->Payload, cell->Payload, kAtmCellPayloadSize);
  buffer->Length = kAtmCellSize;
  ULONG result = HandToPhy(atm, buffer, nullptr);
  if (result == ATM_UNI_SUCCESS || result == ATM_UNI_PENDING) {
    if (sent != nullptr) *sent = TRUE;
    return ATM_UNI_SUCCESS;
  }
  ++atm->Stats.Counter[kAtmUniSendErrors];
  if (AtmUniVc* configured = AtmUniFindVc(atm, AtmUniKey(AdapterCircuitVpi(adapter), AdapterCircuitVci(adapter)))) {
    ++configured->Counter[kAtmUniSendErrors];
  }
  return ATM_UNI_FAILURE;
}

// ---- Receiving ----

namespace {

AtmUniCellDescription DecodeHeader(const AtmCell* cell) {
  ULONG word = LoadBe32(cell->Header);
  AtmUniCellDescription decoded;
  decoded.Vpi = static_cast<UCHAR>(word >> 20);
  decoded.Vci = (word >> 4) & 0xFFFF;
  decoded.Pti = static_cast<UCHAR>((word >> 1) & 7);
  decoded.Clp = static_cast<UCHAR>(word & 1);
  return decoded;
}

// While the driver is stopping, OAM is not answered and every cell takes the data path.
bool IsOamCell(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription& decoded, ULONG* flow) {
  if (DriverStopped() || adapter == nullptr) return false;
  *flow = OamClassifyCell(adapter, &decoded);
  return *flow != kOamNotOam;
}

// The receive loop over one transfer. It keeps the VCs it has looked up in a stretch of the
// transfer in a few slots, with what it has not yet done for them: a stretch holds the VC list
// lock from its first lookup to its end, and each active VC's lock from its lookup on, so cells
// of several VCs taking turns take no lock of their own. Middle cells of a frame whose buffer
// has room for them wait in their slot and go in together, when the VC's next other cell comes
// or the stretch ends: they touch nothing but their VC, so no one can tell them from cells
// copied one by one. A stretch ends before anything leaves the loop (a frame going up, an OAM
// cell), so no lock is held then, and the VCs are looked up again afterwards, since the layer
// above may have closed one meanwhile.
class ReceiveLoop {
 public:
  ReceiveLoop(AtmUni* atm, const AtmCell* cells, ULONG count)
      : atm_(atm), end_(cells + count) {
    for (ULONG& quick : quick_) quick = kNoCell;
  }
  ~ReceiveLoop() { End(); }
  ReceiveLoop(const ReceiveLoop&) = delete;
  ReceiveLoop& operator=(const ReceiveLoop&) = delete;

  void Run(const AtmCell* cells) VEL_NO_THREAD_SAFETY_ANALYSIS {
    const AtmCell* const end = end_;
    ULONG n = 0;  // the slot of the cell before
    const AtmCell* cell = cells;
    while (cell < end) {
      const ULONG word = LoadBe32(cell->Header);
      const ULONG quick = word & kQuickMask;
      if (quick == quick_[n]) {
        cell = WaitRun(n, cell, end, quick);
        continue;
      }
      // Perhaps a middle cell of the VC in the slot after, as when VCs take turns in the order
      // they came.
      const ULONG after = n + 1 < taken_ ? n + 1 : 0;
      if (quick == quick_[after]) {
        cell = WaitTurns(&n, after, cell, end);
        continue;
      }
      n = ReceiveCell(cell, (word >> 4) & 0xFFFFFF, static_cast<UCHAR>((word >> 1) & 7), n);
      ++cell;
    }
    End();
  }

 private:
  static constexpr ULONG kSlotCount = 4;
  static constexpr ULONG kWaitingLimit = 64;
  // The header word's VPI, VCI and the two payload type bits that make a cell other than a middle
  // cell of user data (the end-of-frame mark and OAM); a middle cell of the VC with key K reads
  // K << 4 through it (the congestion bit and CLP may be anything).
  static constexpr ULONG kQuickMask = 0x0FFFFFFA;
  static constexpr ULONG kNoCell = 0xFFFFFFFF;  // no header word reads this through the mask

  struct Slot {
    AtmUniVc* Vc;  // null: no VC has the key
    bool Active;   // the VC is active and its lock held; otherwise its cells are only counted
    bool Runs;     // its cells may wait without the OAM code seeing them first (no F4 VCI)
  };

  static bool IsQuick(const AtmCell* cell, ULONG quick) { return (LoadBe32(cell->Header) & kQuickMask) == quick; }

  // A middle cell into its slot's waiting cells; the caller has seen there is room.
  void Wait(ULONG n, const AtmCell* cell) {
    const AtmCell** put = put_[n];
    *put++ = cell;
    put_[n] = put;
    if (put == stop_[n]) quick_[n] = kNoCell;
  }

  // A run of middle cells of slot n's VC, from `cell` (one of them) on, while there is room;
  // returns the cell after the run.
  const AtmCell* WaitRun(ULONG n, const AtmCell* cell, const AtmCell* end, ULONG quick) {
    const AtmCell** put = put_[n];
    const AtmCell** const stop = stop_[n];
    do {
      *put++ = cell++;
    } while (put != stop && cell < end && IsQuick(cell, quick));
    put_[n] = put;
    if (put == stop) quick_[n] = kNoCell;
    return cell;
  }

  // Middle cells of VCs taking turns, from `cell` (one of slot `after`'s) on, each of the slot
  // after the one before, while they keep to that; returns the cell after them, and the slot of
  // the last one taken in `n`.
  const AtmCell* WaitTurns(ULONG* n, ULONG after, const AtmCell* cell, const AtmCell* end) {
    const ULONG taken = taken_;
    ULONG m = after;
    for (;;) {
      Wait(m, cell);
      if (++cell >= end) break;
      const ULONG next = m + 1 < taken ? m + 1 : 0;
      if (!IsQuick(cell, quick_[next])) break;
      m = next;
    }
    *n = m;
    return cell;
  }

  bool HasRoom(ULONG n) const { return put_[n] < stop_[n]; }

  // The room for waiting cells after the VC's frame changed, with none waiting: as many as its
  // buffer has room for, none while the frame has no buffer.
  void Refresh(ULONG n) VEL_NO_THREAD_SAFETY_ANALYSIS {
    Slot& slot = slots_[n];
    AtmUniVc* vc = slot.Vc;
    const ULONG room = slot.Runs && vc->RxHeld != nullptr
                           ? std::min<ULONG>(vc->RxFree / kAtmCellPayloadSize, kWaitingLimit)
                           : 0;
    stop_[n] = waiting_[n] + room;
    quick_[n] = room > 0 ? keys_[n] << 4 : kNoCell;
  }

  // Any cell the quick path above did not take; returns the slot of the cell, or `n` for an OAM
  // cell.
  ULONG ReceiveCell(const AtmCell* cell, ULONG key, UCHAR pti, ULONG n) VEL_NO_THREAD_SAFETY_ANALYSIS {
    if (OamMayBeOamCell(key & 0xFFFF, pti)) {
      // The OAM code runs with no lock of the loop held, as for a cell on its own.
      End();
      AtmUniCellDescription decoded = DecodeHeader(cell);
      ULONG flow = kOamNotOam;
      ATMUSB_ADAPTER* adapter = AdapterOf(atm_);
      if (IsOamCell(adapter, decoded, &flow)) {
        std::memcpy(decoded.Payload, cell->Payload, kAtmCellPayloadSize);
        OamReceiveCell(adapter, &decoded, flow);
        return n;
      }
    }
    n = SlotFor(key);
    Slot& slot = slots_[n];
    if (!slot.Active) {
      if (slot.Vc != nullptr) {
        AtmUniCount(slot.Vc, kAtmUniCellsDropped);
      } else {
        ++atm_->Stats.Counter[kAtmUniUnknownVcCells];
      }
      return n;
    }
    AtmUniVc* vc = slot.Vc;
    const bool last = (cell->Header[3] & kAtmEndOfFrameBit) != 0;
    if (!last && HasRoom(n)) {
      Wait(n, cell);
      return n;
    }
    Catch(n);
    const Aal5Trailer* trailer = nullptr;
    RxBuffer* frame = AtmUniReassembleCell(vc, cell, last ? TRUE : FALSE, &trailer);
    if (frame == nullptr) {
      Refresh(n);
      return n;
    }
    const UCHAR uu = trailer->Uu;
    const UCHAR cpi = trailer->Cpi;
    // The frame goes up after the cells before it are in, with no lock held.
    End();
    if (vc->VcReceiveHandler != nullptr) {
      vc->VcReceiveHandler(atm_->UserContext, vc->UserContext, frame, uu, cpi);
    } else {
      AtmUniPutRxBuffer(atm_, frame);
    }
    return n;
  }

  // The slot of the VC with this key, looked up at the first of its cells in the stretch.
  ULONG SlotFor(ULONG key) {
    for (ULONG n = 0; n < taken_; ++n) {
      if (keys_[n] == key) return n;
    }
    return LookUp(key);
  }

  // The waiting cells of an active slot into its VC's frame; returns whether there were any.
  bool Copy(ULONG n) VEL_NO_THREAD_SAFETY_ANALYSIS {
    const AtmCell** const waiting = waiting_[n];
    if (put_[n] == waiting) return false;
    AtmUniReassemblePickedCells(slots_[n].Vc, waiting, static_cast<ULONG>(put_[n] - waiting));
    put_[n] = waiting;
    return true;
  }

  // The same, with the room for the cells after them.
  void Catch(ULONG n) {
    if (Copy(n)) Refresh(n);
  }

  // Every waiting cell in, then every lock given back.
  void End() VEL_NO_THREAD_SAFETY_ANALYSIS {
    if (!list_locked_) return;
    for (ULONG n = 0; n < taken_; ++n) Leave(n);
    taken_ = 0;
    list_locked_ = false;
    NdisReleaseSpinLock(&atm_->VcListLock);
  }

  void Leave(ULONG n) VEL_NO_THREAD_SAFETY_ANALYSIS {
    Slot& slot = slots_[n];
    if (slot.Active) {
      Copy(n);
      NdisDprReleaseSpinLock(&slot.Vc->Lock);
    }
    quick_[n] = kNoCell;
  }

  [[gnu::noinline]] ULONG LookUp(ULONG key) VEL_NO_THREAD_SAFETY_ANALYSIS {
    if (!list_locked_) {
      NdisAcquireSpinLock(&atm_->VcListLock);
      list_locked_ = true;
    }
    // The next free slot, or else the one after the last given up.
    ULONG n = taken_;
    if (n < kSlotCount) {
      ++taken_;
    } else {
      n = next_;
      next_ = (next_ + 1) % kSlotCount;
      Leave(n);
    }
    keys_[n] = key;
    Slot& slot = slots_[n];
    slot.Active = false;
    slot.Runs = false;
    slot.Vc = FindVcLocked(atm_, key);
    if (slot.Vc == nullptr) {
      slot.Vc = FindInactiveVcLocked(atm_, key);
      return n;
    }
    // With the list lock held no VC can become active or go away; one that is being deactivated
    // is taken as inactive already.
    NdisDprAcquireSpinLock(&slot.Vc->Lock);
    if (slot.Vc->State == ATM_UNI_VC_STATE_ACTIVE && slot.Vc->Key == key) {
      slot.Active = true;
      // A VC with an F4 VCI has no room: each of its cells is the OAM code's to see first.
      slot.Runs = !OamMayBeOamCell(key & 0xFFFF, 0);
      put_[n] = waiting_[n];
      Refresh(n);
    } else {
      NdisDprReleaseSpinLock(&slot.Vc->Lock);
    }
    return n;
  }

  AtmUni* atm_;
  const AtmCell* end_;
  bool list_locked_ = false;
  ULONG taken_ = 0;  // slots in use, from the first
  ULONG next_ = 0;   // the slot to give up when all are taken
  // Per slot: the header word, through kQuickMask, of a middle cell that may wait in it now
  // (kNoCell while none may), and, while its VC is active, where its next waiting cell goes and
  // where its room ends.
  ULONG quick_[kSlotCount];
  const AtmCell** put_[kSlotCount];
  const AtmCell** stop_[kSlotCount];
  ULONG keys_[kSlotCount];  // the VC key of each slot in use
  Slot slots_[kSlotCount];
  const AtmCell* waiting_[kSlotCount][kWaitingLimit];  // middle cells not yet copied, up to put_
};

}  // namespace

void AtmUniPhyReceive(PVOID user_context, PhyReceiveBuffer* input) {
  auto* atm = static_cast<AtmUni*>(user_context);
  if (input == nullptr || input->Data == nullptr || input->Length == 0 || input->Length % kAtmCellSize != 0) {
    return;
  }
  const auto* cells = reinterpret_cast<const AtmCell*>(input->Data);
  ReceiveLoop loop(atm, cells, input->Length / kAtmCellSize);
  loop.Run(cells);
}

void AtmUniReturnRxBuffer(AtmUniVc* vc, RxBuffer* buffer) { AtmUniPutRxBuffer(vc->Owner, buffer); }
