#pragma once

// Sending the DSP image over the IDMA pipe: the whole page table at every boot after a hard
// reset, and single blocks when the DSP asks for them. Both run at passive level (the line-poll
// and interrupt-message work items).

#include "driver/adapter/adapter.h"
#include "platform/core/byte_order.h"

// The header sent on the IDMA pipe before each piece of data.
struct IDMA_HEADER {
  velarion::core::Le16 Signature;    // 0xABCD
  velarion::core::Le16 Address;      // DSP address (bits 0-13), 0x4000 for data memory
  velarion::core::Le16 Length;       // bytes of the data that follows
  velarion::core::Le16 Control;      // 0x8000, with the request bits of a requested block
  velarion::core::Le16 PageRequest;  // the request bits of a requested block, else 0
  velarion::core::Le16 Last;         // 1 on the last header of a boot or of a block's transfer
};
static_assert(sizeof(IDMA_HEADER) == 12);

inline constexpr USHORT kIdmaSignature = 0xABCD;
inline constexpr USHORT kIdmaControl = 0x8000;
// A requested block goes in writes of at most this many bytes.
inline constexpr ULONG kIdmaPieceSize = 8192;
// The request bits a requested block may carry.
inline constexpr ULONG kSwapPageRequestBits = 0x44;
// A boot longer than this many units after an earlier boot marks the USB bandwidth as low.
inline constexpr UCHAR kBootTimeLowBandwidth = 149;

// Bits 24-31 of the line state machine's failure record hold how long the last IDMA boot took,
// in units of 4096 x 100 ns (409.6 microseconds), saturating at 255; 255 also when the two
// clock readings differ in their high 32 bits.
inline constexpr ULONG kFailedStatusBootTimeShift = 24;
inline constexpr ULONG kFailedStatusBootTimeMask = 0xFF000000;
UCHAR DspBootTimeUnits(LARGE_INTEGER start, LARGE_INTEGER end);

// The failure record's boot-time bits, read and written through these two (boot_time_record.cc)
// so that the record's owner decides where they live.
UCHAR DspGetBootTime(ATMUSB_ADAPTER* adapter);
void DspSetBootTime(ATMUSB_ADAPTER* adapter, UCHAR units);

// Sends every page of the table, then the final header (address 0, length 3, word 5 set) and
// the first word of a program page at address 0, held back until then. Records the boot time
// and sets status bit 0x08 when it exceeds 149 units after an earlier boot, else clears it.
// Stops at the first write that fails, with STATUS_UNSUCCESSFUL.
NTSTATUS DspIdmaBoot(ATMUSB_ADAPTER* adapter);

// Sends block `block` (1 to the block count) with its request bits (only 0x04 and 0x40 may be
// set), in writes of 8192 bytes and the remainder, then a type 2 block's second section. Always
// clears the page-transfer flag and re-arms the line poll in 500 ms; STATUS_INVALID_PARAMETER
// for a refused request.
NTSTATUS DspSendSwapPage(ATMUSB_ADAPTER* adapter, ULONG block, ULONG request_bits);
