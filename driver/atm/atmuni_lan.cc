// The Ethernet adapter's data path through the ATM layer: a whole NDIS packet, a chain of
// buffers, segmented behind the VC's header; a send completion that hands the adapter its turn
// to drain its own queue; the receive loop of the WAN path, whose counters the PPPoE-only
// statistics restrict (aal5.cc).

#include "driver/atm/aal5.h"
#include "driver/atm/atmuni.h"

namespace {

inline constexpr ULONG kEthernetHeaderSize = 14;

struct Piece {
  const UCHAR* Data;
  ULONG Length;
};

// The packet's pieces in order, then the trailer. Empty pieces are passed over; a piece with a
// length and no address ends the data when nothing follows it, and fails the packet otherwise.
class PieceWalk {
 public:
  PieceWalk(PNDIS_PACKET packet, PNDIS_BUFFER trailer) : trailer_(trailer) {
    NdisQueryPacket(packet, nullptr, nullptr, &next_, nullptr);
    if (next_ == nullptr) TakeTrailer();
  }
  // False at the end.
  bool Next(Piece* piece) {
    while (next_ != nullptr) {
      PVOID address = nullptr;
      UINT length = 0;
      NdisQueryBuffer(next_, &address, &length);
      PNDIS_BUFFER current = next_;
      NdisGetNextBuffer(current, &next_);
      if (next_ == nullptr && !trailer_taken_) TakeTrailer();
      if (length == 0) continue;
      *piece = {static_cast<const UCHAR*>(address), length};
      return true;
    }
    return false;
  }

 private:
  void TakeTrailer() {
    trailer_taken_ = true;
    next_ = trailer_;
  }
  PNDIS_BUFFER next_ = nullptr;
  PNDIS_BUFFER trailer_;
  bool trailer_taken_ = false;
};

// The bytes that go into cells: every piece up to the last one that has data. False when a
// piece without an address comes before data.
bool MeasurePacket(PNDIS_PACKET packet, PNDIS_BUFFER trailer, ULONG* length) {
  PieceWalk walk(packet, trailer);
  Piece piece;
  ULONG total = 0;
  ULONG unaddressed = 0;  // bytes of pieces without an address since the last data
  while (walk.Next(&piece)) {
    if (piece.Data == nullptr) {
      unaddressed += piece.Length;
      continue;
    }
    if (unaddressed != 0) return false;
    total += piece.Length;
  }
  *length = total;
  return true;
}

void CountSent(AtmUniVc* vc, ULONG cells, bool counted) {
  if (!counted) return;
  AtmUniCount(vc, kAtmUniFramesSent);
  AtmUniCount(vc, kAtmUniCellsSent, cells);
}

void CountError(AtmUniVc* vc, bool counted) {
  if (counted) AtmUniCount(vc, kAtmUniSendErrors);
}

}  // namespace

ULONG AtmUniLanSendPacket(AtmUniVc* vc, PNDIS_PACKET packet, BOOLEAN strip, UCHAR uu, UCHAR cpi, UCHAR clp,
                          PNDIS_BUFFER trailer, BOOLEAN counted) {
  AtmUni* atm = vc->Owner;
  if (vc->State != ATM_UNI_VC_STATE_ACTIVE) return ATM_UNI_FAILURE;
  ULONG length = 0;
  PNDIS_BUFFER first = nullptr;
  if (packet != nullptr) NdisQueryPacket(packet, nullptr, nullptr, &first, nullptr);
  if (packet == nullptr || first == nullptr || !MeasurePacket(packet, trailer, &length)) {
    CountError(vc, counted);
    return ATM_UNI_FAILURE;
  }
  const ULONG skip = strip ? kEthernetHeaderSize : 0;
  NdisAcquireSpinLock(&vc->Lock);
  ULONG header_length = vc->EncapsulationHeaderLength;
  NdisReleaseSpinLock(&vc->Lock);
  // Nothing left to carry, or more than the VC takes.
  if (length <= skip || header_length + (length - skip) > vc->MaxSdu) {
    CountError(vc, counted);
    return ATM_UNI_FAILURE;
  }
  length -= skip;

  TxBuffer* buffer = AtmUniTakeTxBuffer(atm);
  if (buffer == nullptr) return ATM_UNI_NO_RESOURCES;

  NdisAcquireSpinLock(&vc->Lock);
  AtmUniCellCursor cursor = AtmUniBeginFrame(vc, buffer, uu, cpi, clp);
  const auto cpcs_length = static_cast<USHORT>(header_length + length);
  AtmUniSegmentData(vc, &cursor, vc->EncapsulationHeader, vc->EncapsulationHeaderLength, FALSE, 0);
  PieceWalk walk(packet, trailer);
  Piece piece;
  ULONG to_skip = skip;
  ULONG remaining = length;
  while (remaining > 0 && walk.Next(&piece)) {
    if (to_skip >= piece.Length) {
      to_skip -= piece.Length;
      continue;
    }
    const UCHAR* data = piece.Data + to_skip;
    ULONG take = piece.Length - to_skip;
    to_skip = 0;
    if (take > remaining) take = remaining;
    remaining -= take;
    AtmUniSegmentData(vc, &cursor, data, take, remaining == 0 ? TRUE : FALSE, cpcs_length);
  }
  NdisReleaseSpinLock(&vc->Lock);
  if (cursor.Overflow || remaining != 0) {
    AtmUniPutTxBuffer(atm, buffer);
    CountError(vc, counted);
    return ATM_UNI_FAILURE;
  }
  buffer->Length = static_cast<ULONG>(cursor.Next - buffer->Data);
  const ULONG cells = buffer->Length / kAtmCellSize;

  ULONG result = AtmUniHandToPhy(atm, buffer, vc, counted);
  if (result == ATM_UNI_SUCCESS || result == ATM_UNI_PENDING) {
    CountSent(vc, cells, counted != FALSE);
    return ATM_UNI_SUCCESS;
  }
  CountError(vc, counted);
  return ATM_UNI_FAILURE;
}

void AtmUniLanPhySendComplete(PVOID user_context, TxBuffer* buffer, PVOID send_context, BOOLEAN failed) {
  auto* atm = static_cast<AtmUni*>(user_context);
  AtmUniCountFailedTransfer(buffer, send_context, failed);
  AtmUniTakeBackFromPhy(atm, buffer);
  // The path keeps no packet of the send: the adapter's queue is the only thing to go on with.
  auto* vc = static_cast<AtmUniVc*>(send_context);
  if (vc != nullptr && vc->VcSendCompleteHandler != nullptr) vc->VcSendCompleteHandler(atm->UserContext, nullptr);
}

void AtmUniLanPhyReceive(PVOID user_context, PhyReceiveBuffer* input) { AtmUniPhyReceive(user_context, input); }
