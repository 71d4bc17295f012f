#pragma once

// The DSP image: numbered pieces of Motorola S-record text in the drivers folder, decoded into
// one image and cut into the block and page tables that the IDMA boot and the requested-block
// transfers send. The image is held with its start S (the first record's address) at offset 0;
// every address read from inside it is translated the same way and checked against its size.

#include "driver/adapter/adapter.h"

inline constexpr ULONG kDspTextBufferSize = 0x200000;
inline constexpr ULONG kDspImageDefaultStart = 0x80000;
inline constexpr ULONG kDspPageStride = 3072;
inline constexpr ULONG kDspPieceMax = 10;
inline constexpr ULONG kDspRequiredPieces = 5;

// The name of piece `piece` for a device revision ("rtbld0.bnm" for revision 0).
void FwDspPieceName(USHORT revision, ULONG piece, CHAR (&name)[16]);

// Decodes S-records (types 2 and 3 carry data, type 9 ends the image) from the start of the text
// into `image`: a byte at address a goes to offset a - S. A record that would fall below S or past
// the image, or of another type, is skipped and counted in `refused`; text that is not a record
// ends the decoding. The checksum is not verified.
void FwDecodeSRecords(const UCHAR* text, ULONG text_length, UCHAR* image, ULONG image_size, ULONG* start,
                      ULONG* refused);

// Where a block's section or a page lies in the decoded image and how long it is once prepared.
struct DspImageView {
  const UCHAR* Image;
  ULONG Size;
  ULONG Start;
};
struct DspSection {
  ULONG Address;  // in the image's address space
  USHORT MemoryWord;
  USHORT Unused;
  ULONG DataOffset;      // of its data in the image
  ULONG SourceLength;    // bytes in the image
  ULONG PreparedLength;  // bytes once prepared
  BOOLEAN FirstWordApart;  // a program page at address 0
};
// The counts the image's header and page table give (0 when they lie outside the image).
ULONG FwDspBlockCount(const DspImageView& view);
ULONG FwDspPageCount(const DspImageView& view);
// False when the block or page, its data or its second section does not lie inside the image or
// would not fit a kDspDataBufferSize buffer once prepared.
bool FwLocateDspBlock(const DspImageView& view, ULONG index, UCHAR* type, DspSection* first, DspSection* second);
bool FwLocateDspPage(const DspImageView& view, ULONG index, DspSection* page);
// Data memory is copied unchanged; program memory word by word (3 bytes each) with a byte 0xFF
// before every 21st word of the run (never before the first); a page at address 0 keeps its
// first word ahead of the run. Returns the bytes written (the section's PreparedLength), or 0
// when they do not fit `capacity`.
ULONG FwPrepareDspData(const DspImageView& view, const DspSection& section, UCHAR* out, ULONG capacity);

// Builds the block and page tables; stops quietly at the first allocation failure or at the
// first block or page that does not lie inside the image, keeping what was built.
void FwParseDspImage(ATMUSB_ADAPTER* adapter, const UCHAR* image, ULONG image_size, ULONG start);
// Frees every table buffer and the tables (zeroed first); Halt calls it.
void FwFreeDspImage(ATMUSB_ADAPTER* adapter);

// Initialize's step for IDMA boot: reads pieces 0-9 (0-4 required; the list ends at the first
// missing one from 5 on), decodes and builds the tables. A missing required piece, or a piece
// that cannot be read or does not fit the text buffer, sets status bit 0x04 and fails; a missing
// piece 5-9 only sets the bit. Adapter flag 0x04 when every piece up to the end of the list was
// read.
NDIS_STATUS FwReadDspImage(ATMUSB_ADAPTER* adapter, USHORT revision);
