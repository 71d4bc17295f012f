#include "driver/atm/aal5.h"

#include <cstring>

#include "platform/core/byte_order.h"

using velarion::core::LoadBe16;
using velarion::core::LoadBe32;
using velarion::core::StoreBe16;
using velarion::core::StoreBe32;

namespace {

inline constexpr ULONG kCrc32Polynomial = 0x04C11DB7;

// Table 0 is the byte-wise table: entry n is n's CRC remainder. Table k holds the remainder of
// n followed by k zero bytes, so that eight bytes fold in one step (slicing by eight); the
// result is the same register the byte-wise update gives.
ULONG g_Crc32Table[8][256];

inline ULONG Crc32Byte(ULONG crc, UCHAR byte) {
  return (crc << 8) ^ g_Crc32Table[0][(crc >> 24) ^ byte];
}

}  // namespace

void AtmUniCrc32Initialize() {
  for (ULONG n = 0; n < 256; ++n) {
    ULONG value = n << 24;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 0x80000000) ? (value << 1) ^ kCrc32Polynomial : value << 1;
    }
    g_Crc32Table[0][n] = value;
  }
  for (int k = 1; k < 8; ++k) {
    for (ULONG n = 0; n < 256; ++n) {
      ULONG previous = g_Crc32Table[k - 1][n];
      g_Crc32Table[k][n] = (previous << 8) ^ g_Crc32Table[0][previous >> 24];
    }
  }
}

ULONG AtmUniCrc32Update(const UCHAR* data, ULONG length, ULONG crc) {
  const auto& t = g_Crc32Table;
  while (length >= 8) {
    ULONG high = crc ^ LoadBe32(data);
    ULONG low = LoadBe32(data + 4);
    crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^
          t[4][high & 0xFF] ^ t[3][low >> 24] ^ t[2][(low >> 16) & 0xFF] ^
          t[1][(low >> 8) & 0xFF] ^ t[0][low & 0xFF];
    data += 8;
    length -= 8;
  }
  while (length-- > 0) crc = Crc32Byte(crc, *data++);
  return crc;
}

namespace {

// Starts a cell at the cursor with the VC's header (its current CLP, PTI 0). False, with the
// cursor marked, when the cell would not fit into the buffer.
bool BeginCell(AtmUniVc* vc, AtmUniCellCursor* cursor) VEL_REQUIRES(vc->Lock) {
  if (cursor->Overflow || cursor->End - cursor->Next < static_cast<ptrdiff_t>(kAtmCellSize)) {
    cursor->Overflow = TRUE;
    return false;
  }
  std::memcpy(cursor->Next, vc->HeaderTemplate, kAtmCellHeaderSize);
  vc->TxCellHeader = cursor->Next;
  cursor->Next += kAtmCellHeaderSize;
  return true;
}

// Copies bytes into the cell being filled, the CRC running over them.
void PutBytes(AtmUniVc* vc, AtmUniCellCursor* cursor, const UCHAR* data, ULONG length)
    VEL_REQUIRES(vc->Lock) {
  std::memcpy(cursor->Next, data, length);
  vc->TxCrc = AtmUniCrc32Update(cursor->Next, length, vc->TxCrc);
  cursor->Next += length;
}

void PutZeros(AtmUniVc* vc, AtmUniCellCursor* cursor, ULONG length) VEL_REQUIRES(vc->Lock) {
  std::memset(cursor->Next, 0, length);
  vc->TxCrc = AtmUniCrc32Update(cursor->Next, length, vc->TxCrc);
  cursor->Next += length;
}

}  // namespace

USHORT AtmUniSegmentData(AtmUniVc* vc, AtmUniCellCursor* cursor, const UCHAR* data, ULONG length,
                         BOOLEAN last, USHORT cpcs_length) {
  PUCHAR start = cursor->Next;
  if (length > 0) {
    ULONG room = vc->TxCellFree == 0 ? kAtmCellPayloadSize : vc->TxCellFree;
    if (vc->TxCellFree == 0 && !BeginCell(vc, cursor)) return 0;
    while (length > room) {
      PutBytes(vc, cursor, data, room);
      data += room;
      length -= room;
      if (!BeginCell(vc, cursor)) return 0;
      room = kAtmCellPayloadSize;
    }
    PutBytes(vc, cursor, data, length);
    vc->TxCellFree = static_cast<UCHAR>(room - length);
  }
  if (last) {
    // A frame that is empty up to here still needs a cell for its trailer.
    ULONG free = vc->TxCellFree;
    if (free == 0 && vc->TxCellHeader == nullptr) {
      if (!BeginCell(vc, cursor)) return 0;
      free = kAtmCellPayloadSize;
    }
    AtmUniFinishPdu(vc, cursor, free, cpcs_length);
    vc->TxCellFree = 0;
  }
  return static_cast<USHORT>(cursor->Next - start);
}

USHORT AtmUniFinishPdu(AtmUniVc* vc, AtmUniCellCursor* cursor, ULONG free, USHORT cpcs_length) {
  PUCHAR start = cursor->Next;
  if (free >= kAal5TrailerSize) {
    PutZeros(vc, cursor, free - kAal5TrailerSize);
    vc->TxCellHeader[3] |= kAtmEndOfFrameBit;
  } else {
    PutZeros(vc, cursor, free);
    if (!BeginCell(vc, cursor)) return 0;
    vc->TxCellHeader[3] |= kAtmEndOfFrameBit;
    PutZeros(vc, cursor, kAtmCellPayloadSize - kAal5TrailerSize);
  }
  UCHAR head[4] = {vc->Uu, vc->Cpi, 0, 0};
  StoreBe16(head + 2, cpcs_length);
  PutBytes(vc, cursor, head, sizeof(head));
  StoreBe32(cursor->Next, ~vc->TxCrc);
  cursor->Next += 4;
  vc->TxCellHeader = nullptr;
  return static_cast<USHORT>(cursor->Next - start);
}

namespace {

void DropFrame(AtmUniVc* vc) VEL_REQUIRES(vc->Lock) {
  AtmUniPutRxBuffer(vc->Owner, vc->RxHeld);
  vc->RxHeld = nullptr;
  vc->ReassemblyPointer = nullptr;
  vc->RxFree = 0;
}

}  // namespace

RxBuffer* AtmUniReassembleCell(AtmUniVc* vc, const UCHAR* payload, BOOLEAN last,
                               const Aal5Trailer** trailer) {
  AtmUni* atm = vc->Owner;
  if (vc->RxHeld == nullptr) {
    RxBuffer* buffer = AtmUniTakeRxBuffer(atm);
    if (buffer == nullptr) {
      AtmUniCount(vc, kAtmUniNoBufferCells);
      AtmUniCount(vc, kAtmUniCellsDropped);
      return nullptr;
    }
    vc->RxHeld = buffer;
    vc->ReassemblyPointer = buffer->Data;
    vc->RxFree = atm->RxPool.BufferSize;
    vc->RxCrc = kAal5CrcInitial;
  }
  if (vc->RxFree < kAtmCellPayloadSize) {
    AtmUniCount(vc, kAtmUniNoBufferCells);
    AtmUniCount(vc, kAtmUniCellsDropped);
    DropFrame(vc);
    return nullptr;
  }
  vc->RxCrc = AtmUniCrc32Update(payload, kAtmCellPayloadSize, vc->RxCrc);
  AtmUniCount(vc, kAtmUniCellsReceived);
  if (!last) {
    std::memcpy(vc->ReassemblyPointer, payload, kAtmCellPayloadSize);
    vc->ReassemblyPointer += kAtmCellPayloadSize;
    vc->RxFree -= kAtmCellPayloadSize;
    return nullptr;
  }

  const auto* tail =
      reinterpret_cast<const Aal5Trailer*>(payload + kAtmCellPayloadSize - kAal5TrailerSize);
  ULONG trailer_length = LoadBe16(tail->Length);
  ULONG remainder = trailer_length % kAtmCellPayloadSize;
  // The bytes of whole cells copied so far; the peer's remainder only adds to or takes from
  // them once it is known to fit, so no length can wrap.
  ULONG assembled = atm->RxPool.BufferSize - vc->RxFree;
  bool fits = true;
  if (remainder <= kAtmCellPayloadSize - kAal5TrailerSize) {
    std::memcpy(vc->ReassemblyPointer, payload, remainder);
    assembled += remainder;
  } else if (assembled >= kAtmCellPayloadSize - remainder) {
    // The frame's last bytes ended in the previous cell, copied whole with its pad.
    assembled -= kAtmCellPayloadSize - remainder;
  } else {
    fits = false;
  }
  if (vc->RxCrc != kAal5CrcResidue) {
    AtmUniCount(vc, kAtmUniCrcErrors);
    DropFrame(vc);
    return nullptr;
  }
  if (!fits || trailer_length != assembled) {
    AtmUniCount(vc, kAtmUniLengthErrors);
    DropFrame(vc);
    return nullptr;
  }
  AtmUniCount(vc, kAtmUniFramesReceived);
  RxBuffer* buffer = vc->RxHeld;
  buffer->Length = assembled;
  vc->RxHeld = nullptr;
  vc->ReassemblyPointer = nullptr;
  vc->RxFree = 0;
  *trailer = tail;
  return buffer;
}
