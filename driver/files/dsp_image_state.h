#pragma once

// The adapter's record of the DSP image tables, built at initialisation from the S-record
// pieces and kept until Halt, and of the FPGA bitstream, kept for the power code's reload.

#include "platform/kernel/kernel_types.h"

// No block, second section or page is longer than this once prepared. Each is prepared into a
// buffer of its own prepared length (DspDataBufferSize), not of this size: a crafted image of a
// few kilobytes that names 255 blocks must not take 255 buffers of 50 000 bytes.
inline constexpr ULONG kDspDataBufferSize = 50000;
// The bytes of a table buffer for `prepared_length` bytes of data (an empty section gets one).
inline constexpr ULONG DspDataBufferSize(ULONG prepared_length) { return prepared_length == 0 ? 1 : prepared_length; }
inline constexpr ULONG kFpgaBufferSize = 60000;

// A memory word: bit 14 data memory, bits 0-13 the DSP address.
inline constexpr USHORT kDspDataMemory = 0x4000;
inline constexpr USHORT kDspAddressMask = 0x3FFF;

// A block the DSP asks for by number (an interrupt message of type 1).
struct DSP_BLOCK_ENTRY {
  UCHAR Type;         // 1 or 2 end their transfer with word 5 set; 2 has a second section
  ULONG Address;      // in the image's address space
  PUCHAR Data;        // DspDataBufferSize(Length) bytes
  USHORT MemoryWord;  // bit 14 data memory, bits 0-13 the DSP address
  USHORT DspAddress;  // bits 0-13 of the memory word
  ULONG Length;       // prepared bytes
  ULONG SecondAddress;
  PUCHAR SecondData;  // DspDataBufferSize(SecondLength) bytes
  USHORT SecondMemoryWord;
  ULONG SecondLength;
};

// A page sent at every IDMA boot.
struct DSP_PAGE_ENTRY {
  ULONG Address;
  PUCHAR Data;  // DspDataBufferSize(Length) bytes
  USHORT MemoryWord;
  ULONG Length;  // prepared bytes
  USHORT Unused;
};

struct DspImage {
  ULONG PieceLength;  // the S-record text of all pieces together
  ULONG ImageStart;   // the first record's address
  DSP_BLOCK_ENTRY* Blocks;
  ULONG BlockCount;
  ULONG BlockTableSize;  // entries allocated
  DSP_PAGE_ENTRY* Pages;
  ULONG PageCount;
  ULONG PageTableSize;
  // S-records not written into the image: addresses outside it, unsupported types, or text
  // that ends inside a record.
  ULONG RecordsRefused;
  // Set while a requested block is being sent.
  volatile LONG PageTransfer;

  PUCHAR FpgaImage;  // kFpgaBufferSize bytes while a bitstream is kept
  ULONG FpgaLength;
};
