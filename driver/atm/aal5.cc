#include "driver/atm/aal5.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

void Crc32InitializeFolding();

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
  Crc32InitializeFolding();
}

namespace {

// One slicing-by-eight step over eight bytes already read big-endian.
inline ULONG Crc32Word(ULONG crc, std::uint64_t word) {
  const auto& t = g_Crc32Table;
  ULONG high = crc ^ static_cast<ULONG>(word >> 32);
  ULONG low = static_cast<ULONG>(word);
  return t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^
         t[4][high & 0xFF] ^ t[3][low >> 24] ^ t[2][(low >> 16) & 0xFF] ^
         t[1][(low >> 8) & 0xFF] ^ t[0][low & 0xFF];
}

inline std::uint64_t LoadBe64(const UCHAR* data) {
  return (static_cast<std::uint64_t>(LoadBe32(data)) << 32) | LoadBe32(data + 4);
}

ULONG Crc32Table(const UCHAR* data, ULONG length, ULONG crc) {
  while (length >= 8) {
    crc = Crc32Word(crc, LoadBe64(data));
    data += 8;
    length -= 8;
  }
  while (length-- > 0) crc = Crc32Byte(crc, *data++);
  return crc;
}

// Bodies one after another `stride` bytes apart, or of cells picked from a transfer: where
// FoldCells and TableCells read each next body.
struct StridedBodies {
  const UCHAR* At;
  ULONG Stride;
  const UCHAR* operator()() {
    const UCHAR* body = At;
    At += Stride;
    return body;
  }
};

struct PickedBodies {
  const AtmCell* const* Cells;
  const UCHAR* operator()() { return (*Cells++)->Payload; }
};

#if defined(__x86_64__)

// x^n mod the polynomial: the folding constants, taken from the polynomial itself at start.
ULONG Crc32XPower(int n) {
  ULONG value = 0x80000000;  // x^31
  for (int k = 31; k < n; ++k) {
    value = (value & 0x80000000) ? (value << 1) ^ kCrc32Polynomial : value << 1;
  }
  return value;
}

std::uint64_t g_FoldHigh;  // x^192 mod P, for the upper half of the 128-bit remainder
std::uint64_t g_FoldLow;   // x^128 mod P, for the lower half
std::uint64_t g_Reduce96;  // x^96 mod P
std::uint64_t g_Reduce64;  // x^64 mod P
std::uint64_t g_Barrett;   // x^64 divided by P, 33 bits
inline constexpr std::uint64_t kCrc32PolynomialFull = 0x100000000ULL | kCrc32Polynomial;
bool g_CpuHasClmul = false;
bool g_HaveClmul = false;

__attribute__((target("pclmul,sse2"))) inline __m128i Clmul(std::uint64_t a, std::uint64_t b) {
  return _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                              _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
}

__attribute__((target("pclmul,sse2"))) inline std::uint64_t Low(__m128i value) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(value));
}

__attribute__((target("pclmul,sse2"))) inline std::uint64_t High(__m128i value) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(value, value)));
}

// Cell bytes go first into the highest coefficients, so each block is loaded byte-reversed.
__attribute__((target("ssse3"))) inline __m128i LoadBlock(const UCHAR* data) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), reverse);
}

__attribute__((target("pclmul,sse2"))) inline __m128i FoldBy(__m128i acc, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, constants, 0x11), _mm_clmulepi64_si128(acc, constants, 0x00));
}

__attribute__((target("sse2"))) inline __m128i Constants(std::uint64_t high, std::uint64_t low) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The register is (acc * x^32) mod P: 128 bits to 96, to 64, then the quotient's estimate.
__attribute__((target("pclmul,sse2"))) ULONG Reduce(__m128i acc) {
  std::uint64_t high = High(acc);
  std::uint64_t low = Low(acc);
  __m128i product = Clmul(high, g_Reduce96);
  std::uint64_t t1 = Low(product) ^ (low << 32);
  std::uint64_t t2 = High(product) ^ (low >> 32);
  std::uint64_t u = Low(Clmul(t2, g_Reduce64)) ^ t1;
  std::uint64_t quotient = Low(Clmul(u >> 32, g_Barrett)) >> 32;
  return static_cast<ULONG>(u ^ Low(Clmul(quotient, kCrc32PolynomialFull)));
}

// Folds whole blocks of `data` into `acc` (which holds at least one block), 16 bytes a step.
__attribute__((target("pclmul,ssse3,sse2"))) inline __m128i FoldBlocks(__m128i acc, const UCHAR*& data,
                                                                        ULONG& length) {
  const __m128i fold = Constants(g_FoldHigh, g_FoldLow);
  while (length >= 16) {
    acc = _mm_xor_si128(FoldBy(acc, fold), LoadBlock(data));
    data += 16;
    length -= 16;
  }
  return acc;
}

// Carry-less multiplication folds 16 bytes a step with the register's congruence kept; the
// 128-bit remainder is brought down to 32 bits by two more folds and a Barrett reduction,
// which is exact for polynomials, and the table takes any odd tail, so both paths give the
// same register bit for bit.
__attribute__((target("pclmul,ssse3,sse2"))) ULONG Crc32Clmul(const UCHAR* data, ULONG length,
                                                               ULONG crc) {
  __m128i acc = _mm_xor_si128(LoadBlock(data), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  data += 16;
  length -= 16;
  crc = Reduce(FoldBlocks(acc, data, length));
  return length == 0 ? crc : Crc32Table(data, length, crc);
}

// x^448 and x^384 mod P carry a lane one cell body (384 bits) on; x^320 and x^256 carry lane 0
// the two blocks that lanes 1 and 2 stand behind it when the lanes meet.
std::uint64_t g_FoldCellHigh;
std::uint64_t g_FoldCellLow;
std::uint64_t g_FoldTwoHigh;
std::uint64_t g_FoldTwoLow;

// Runs `count` cell bodies through the lanes: read where `next` says and, with `Copy`, written
// at `out` (each `out_stride` bytes), each behind `header` where one is given. Each body is
// loaded once, for the copy and the fold alike.
template <bool Copy, class Bodies>
__attribute__((target("pclmul,ssse3,sse2"))) void FoldCells(AtmUniCrcRun* run, Bodies next, PUCHAR out,
                                                             ULONG out_stride, const UCHAR* header, ULONG count) {
  if (count == 0) return;
  auto block = [](const UCHAR* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto put = [&](const __m128i& a, const __m128i& b, const __m128i& c) {
    if constexpr (Copy) {
      if (header != nullptr) std::memcpy(out - kAtmCellHeaderSize, header, kAtmCellHeaderSize);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), c);
      out += out_stride;
    }
  };
  __m128i lane0, lane1, lane2;
  if (run->Folding) {
    lane0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run->Lanes[0]));
    lane1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run->Lanes[1]));
    lane2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run->Lanes[2]));
  } else {
    // The first body starts the lanes, the preset in the highest coefficients of its first block.
    const UCHAR* in = next();
    __m128i a = block(in), b = block(in + 16), c = block(in + 32);
    put(a, b, c);
    lane0 = _mm_xor_si128(_mm_shuffle_epi8(a, reverse), _mm_set_epi32(static_cast<int>(run->Register), 0, 0, 0));
    lane1 = _mm_shuffle_epi8(b, reverse);
    lane2 = _mm_shuffle_epi8(c, reverse);
    run->Folding = TRUE;
    --count;
  }
  const __m128i fold = Constants(g_FoldCellHigh, g_FoldCellLow);
  for (; count > 0; --count) {
    const UCHAR* in = next();
    __m128i a = block(in), b = block(in + 16), c = block(in + 32);
    put(a, b, c);
    lane0 = _mm_xor_si128(FoldBy(lane0, fold), _mm_shuffle_epi8(a, reverse));
    lane1 = _mm_xor_si128(FoldBy(lane1, fold), _mm_shuffle_epi8(b, reverse));
    lane2 = _mm_xor_si128(FoldBy(lane2, fold), _mm_shuffle_epi8(c, reverse));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(run->Lanes[0]), lane0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(run->Lanes[1]), lane1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(run->Lanes[2]), lane2);
}

// The lanes brought together (lane 0 two blocks on, lane 1 one), the tail's whole blocks folded
// after them, one reduction, and the table for the rest.
__attribute__((target("pclmul,ssse3,sse2"))) ULONG FinishLanes(const AtmUniCrcRun* run, const UCHAR* tail,
                                                                ULONG length) {
  __m128i lane0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run->Lanes[0]));
  __m128i lane1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run->Lanes[1]));
  __m128i lane2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run->Lanes[2]));
  __m128i acc = _mm_xor_si128(_mm_xor_si128(FoldBy(lane0, Constants(g_FoldTwoHigh, g_FoldTwoLow)),
                                            FoldBy(lane1, Constants(g_FoldHigh, g_FoldLow))),
                              lane2);
  ULONG crc = Reduce(FoldBlocks(acc, tail, length));
  return length == 0 ? crc : Crc32Table(tail, length, crc);
}

std::uint64_t Crc32Quotient64() {
  unsigned __int128 remainder = static_cast<unsigned __int128>(1) << 64;
  std::uint64_t quotient = 0;
  for (int bit = 64; bit >= 32; --bit) {
    if ((remainder >> bit) & 1) {
      quotient |= std::uint64_t{1} << (bit - 32);
      remainder ^= static_cast<unsigned __int128>(kCrc32PolynomialFull) << (bit - 32);
    }
  }
  return quotient;
}

#endif

void Crc32InitializeFolding() {
#if defined(__x86_64__)
  g_FoldHigh = Crc32XPower(192);
  g_FoldLow = Crc32XPower(128);
  g_Reduce96 = Crc32XPower(96);
  g_Reduce64 = Crc32XPower(64);
  g_Barrett = Crc32Quotient64();
  g_FoldCellHigh = Crc32XPower(448);
  g_FoldCellLow = Crc32XPower(384);
  g_FoldTwoHigh = Crc32XPower(320);
  g_FoldTwoLow = Crc32XPower(256);
#endif
  AtmUniCrc32CheckCpu(TRUE);
}

}  // namespace

BOOLEAN AtmUniCrc32CheckCpu(BOOLEAN ask_cpu) {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  g_CpuHasClmul = ask_cpu && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) != 0 &&
                  (ecx & bit_SSSE3) != 0;
  g_HaveClmul = g_CpuHasClmul;
  return g_HaveClmul;
#else
  (void)ask_cpu;
  return FALSE;
#endif
}

BOOLEAN AtmUniCrc32SetFolding(BOOLEAN enabled) {
#if defined(__x86_64__)
  g_HaveClmul = enabled && g_CpuHasClmul;
  return g_HaveClmul;
#else
  (void)enabled;
  return FALSE;
#endif
}

ULONG AtmUniCrc32Update(const UCHAR* data, ULONG length, ULONG crc) {
#if defined(__x86_64__)
  if (g_HaveClmul && length >= 16) return Crc32Clmul(data, length, crc);
#endif
  return Crc32Table(data, length, crc);
}

void AtmUniCrcRunStart(AtmUniCrcRun* run) {
  run->Register = kAal5CrcInitial;
  run->Folding = FALSE;
}

namespace {

// A run that began on the lanes stays on them to its end, whatever the switch says meanwhile.
inline bool RunFolds(const AtmUniCrcRun* run) {
#if defined(__x86_64__)
  return run->Folding || g_HaveClmul;
#else
  (void)run;
  return false;
#endif
}

template <class Bodies>
void TableCells(AtmUniCrcRun* run, Bodies next, ULONG count) {
  for (; count > 0; --count) run->Register = Crc32Table(next(), kAtmCellPayloadSize, run->Register);
}

}  // namespace

void AtmUniCrcRunCell(AtmUniCrcRun* run, const UCHAR* body) {
#if defined(__x86_64__)
  if (RunFolds(run)) return FoldCells<false>(run, StridedBodies{body, 0}, nullptr, 0, nullptr, 1);
#endif
  TableCells(run, StridedBodies{body, 0}, 1);
}

void AtmUniCrcRunCopyIntoCells(AtmUniCrcRun* run, PUCHAR cells, const UCHAR* header, const UCHAR* data,
                               ULONG count) {
  PUCHAR body = cells + kAtmCellHeaderSize;
#if defined(__x86_64__)
  if (RunFolds(run)) {
    return FoldCells<true>(run, StridedBodies{data, kAtmCellPayloadSize}, body, kAtmCellSize, header, count);
  }
#endif
  for (ULONG n = 0; n < count; ++n) {
    std::memcpy(cells + n * kAtmCellSize, header, kAtmCellHeaderSize);
    std::memcpy(body + n * kAtmCellSize, data + n * kAtmCellPayloadSize, kAtmCellPayloadSize);
  }
  TableCells(run, StridedBodies{data, kAtmCellPayloadSize}, count);
}

void AtmUniCrcRunCopyOutOfCells(AtmUniCrcRun* run, PUCHAR data, const AtmCell* cells, ULONG count) {
#if defined(__x86_64__)
  if (RunFolds(run)) {
    return FoldCells<true>(run, StridedBodies{cells->Payload, kAtmCellSize}, data, kAtmCellPayloadSize, nullptr,
                           count);
  }
#endif
  for (ULONG n = 0; n < count; ++n) {
    std::memcpy(data + n * kAtmCellPayloadSize, cells[n].Payload, kAtmCellPayloadSize);
  }
  TableCells(run, StridedBodies{cells->Payload, kAtmCellSize}, count);
}

void AtmUniCrcRunPickOutOfCells(AtmUniCrcRun* run, PUCHAR data, const AtmCell* const* cells, ULONG count) {
#if defined(__x86_64__)
  if (RunFolds(run)) return FoldCells<true>(run, PickedBodies{cells}, data, kAtmCellPayloadSize, nullptr, count);
#endif
  for (ULONG n = 0; n < count; ++n) std::memcpy(data + n * kAtmCellPayloadSize, cells[n]->Payload, kAtmCellPayloadSize);
  TableCells(run, PickedBodies{cells}, count);
}

ULONG AtmUniCrcRunFinish(AtmUniCrcRun* run, const UCHAR* tail, ULONG length) {
  ULONG crc;
#if defined(__x86_64__)
  if (run->Folding) {
    crc = FinishLanes(run, tail, length);
  } else
#endif
  {
    crc = AtmUniCrc32Update(tail, length, run->Register);
  }
  AtmUniCrcRunStart(run);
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

// Copies bytes into the cell being filled; its body goes through the CRC once it is whole.
void PutBytes(AtmUniVc* vc, AtmUniCellCursor* cursor, const UCHAR* data, ULONG length) VEL_REQUIRES(vc->Lock) {
  std::memcpy(cursor->Next, data, length);
  cursor->Next += length;
  vc->TxCellFree = static_cast<UCHAR>(vc->TxCellFree - length);
  if (vc->TxCellFree == 0) AtmUniCrcRunCell(&vc->TxCrc, vc->TxCellHeader + kAtmCellHeaderSize);
}

// The whole cells the buffer still has room for.
ULONG CellsLeft(const AtmUniCellCursor* cursor) {
  return cursor->Overflow ? 0 : static_cast<ULONG>(cursor->End - cursor->Next) / kAtmCellSize;
}

}  // namespace

USHORT AtmUniSegmentData(AtmUniVc* vc, AtmUniCellCursor* cursor, const UCHAR* data, ULONG length,
                         BOOLEAN last, USHORT cpcs_length) {
  PUCHAR start = cursor->Next;
  while (length > 0) {
    if (vc->TxCellFree == 0) {
      // Whole cells of the frame's bytes are copied and run through the CRC in one pass.
      ULONG whole = std::min(length / kAtmCellPayloadSize, CellsLeft(cursor));
      if (whole > 0) {
        AtmUniCrcRunCopyIntoCells(&vc->TxCrc, cursor->Next, vc->HeaderTemplate, data, whole);
        vc->TxCellHeader = cursor->Next + (whole - 1) * kAtmCellSize;
        cursor->Next += whole * kAtmCellSize;
        data += whole * kAtmCellPayloadSize;
        length -= whole * kAtmCellPayloadSize;
        continue;
      }
      if (!BeginCell(vc, cursor)) return 0;
      vc->TxCellFree = kAtmCellPayloadSize;
    }
    ULONG take = std::min<ULONG>(length, vc->TxCellFree);
    PutBytes(vc, cursor, data, take);
    data += take;
    length -= take;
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
  if (free < kAal5TrailerSize) {
    // No room for the trailer: the cell is padded out (a full one already went through the
    // CRC) and the trailer ends a cell of its own.
    if (free > 0) {
      std::memset(cursor->Next, 0, free);
      cursor->Next += free;
      AtmUniCrcRunCell(&vc->TxCrc, vc->TxCellHeader + kAtmCellHeaderSize);
    }
    if (!BeginCell(vc, cursor)) return 0;
    free = kAtmCellPayloadSize;
  }
  vc->TxCellHeader[3] |= kAtmEndOfFrameBit;
  const UCHAR* body = vc->TxCellHeader + kAtmCellHeaderSize;
  std::memset(cursor->Next, 0, free - kAal5TrailerSize);
  cursor->Next += free - kAal5TrailerSize;
  cursor->Next[0] = vc->Uu;
  cursor->Next[1] = vc->Cpi;
  StoreBe16(cursor->Next + 2, cpcs_length);
  StoreBe32(cursor->Next + 4, ~AtmUniCrcRunFinish(&vc->TxCrc, body, kAtmCellPayloadSize - 4));
  cursor->Next += kAal5TrailerSize;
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

namespace {

// The EtherType of a bridged frame, read only where the frame holds it: behind the 10-byte LLC
// header (bytes 22-23) or the 2-byte VC-multiplexed one (bytes 14-15). Routed frames carry none.
bool IsBridgedPppoe(AtmUniVc* vc, const UCHAR* frame, ULONG length) VEL_REQUIRES(vc->Lock) {
  ULONG offset;
  switch (vc->EncapsulationHeaderLength) {
    case 10: offset = 22; break;
    case 2: offset = 14; break;
    default: return false;
  }
  if (length < offset + 2) return false;
  USHORT type = static_cast<USHORT>(frame[offset] << 8 | frame[offset + 1]);
  return type == 0x8863 || type == 0x8864;
}

}  // namespace

RxBuffer* AtmUniReassembleCell(AtmUniVc* vc, const AtmCell* cell, BOOLEAN last, const Aal5Trailer** trailer) {
  const UCHAR* payload = cell->Payload;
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
    AtmUniCrcRunStart(&vc->RxCrc);
  }
  if (vc->RxFree < kAtmCellPayloadSize) {
    AtmUniCount(vc, kAtmUniNoBufferCells);
    AtmUniCount(vc, kAtmUniCellsDropped);
    DropFrame(vc);
    return nullptr;
  }
  if (!atm->PppoeOnlyStatistics) AtmUniCount(vc, kAtmUniCellsReceived);
  if (!last) {
    AtmUniCrcRunCopyOutOfCells(&vc->RxCrc, vc->ReassemblyPointer, cell, 1);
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
  if (AtmUniCrcRunFinish(&vc->RxCrc, payload, kAtmCellPayloadSize) != kAal5CrcResidue) {
    AtmUniCount(vc, kAtmUniCrcErrors);
    DropFrame(vc);
    return nullptr;
  }
  if (!fits || trailer_length != assembled) {
    AtmUniCount(vc, kAtmUniLengthErrors);
    DropFrame(vc);
    return nullptr;
  }
  RxBuffer* buffer = vc->RxHeld;
  if (!atm->PppoeOnlyStatistics) {
    AtmUniCount(vc, kAtmUniFramesReceived);
  } else if (IsBridgedPppoe(vc, buffer->Data, assembled)) {
    // The frame's cells: those copied whole before the last one, and the last.
    AtmUniCount(vc, kAtmUniFramesReceived);
    AtmUniCount(vc, kAtmUniCellsReceived, (atm->RxPool.BufferSize - vc->RxFree) / kAtmCellPayloadSize + 1);
  }
  buffer->Length = assembled;
  vc->RxHeld = nullptr;
  vc->ReassemblyPointer = nullptr;
  vc->RxFree = 0;
  *trailer = tail;
  return buffer;
}

void AtmUniReassemblePickedCells(AtmUniVc* vc, const AtmCell* const* cells, ULONG count) {
  AtmUniCrcRunPickOutOfCells(&vc->RxCrc, vc->ReassemblyPointer, cells, count);
  vc->ReassemblyPointer += count * kAtmCellPayloadSize;
  vc->RxFree -= count * kAtmCellPayloadSize;
  if (!vc->Owner->PppoeOnlyStatistics) AtmUniCount(vc, kAtmUniCellsReceived, count);
}
