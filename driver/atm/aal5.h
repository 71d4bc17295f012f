#pragma once

// AAL5 (ITU-T I.363.5) over the cells of one VC: the CRC-32, the segmentation of a frame into
// a transmit buffer and the reassembly of cells into a receive buffer. The caller holds the
// VC's lock throughout.

#include "driver/atm/atmuni.h"

// ITU-T I.363.5 CPCS-PDU trailer: CPCS-UU, CPI, length (big-endian), CRC-32 (big-endian).
struct Aal5Trailer {
  UCHAR Uu;
  UCHAR Cpi;
  UCHAR Length[2];
  UCHAR Crc[4];
};
static_assert(sizeof(Aal5Trailer) == 8);

inline constexpr ULONG kAal5TrailerSize = sizeof(Aal5Trailer);
// What the register holds after a whole good PDU, its CRC field included.
inline constexpr ULONG kAal5CrcResidue = 0xC704DD7B;
inline constexpr ULONG kAal5CrcInitial = 0xFFFFFFFF;

// Builds the tables once at driver entry, before any VC exists.
void AtmUniCrc32Initialize();
// Tests turn the carry-less-multiply path off to check the table path alone gives the same
// registers; returns whether the fold is now in use. Not for use while VCs are active.
BOOLEAN AtmUniCrc32SetFolding(BOOLEAN enabled);
// Tests play a CPU without the carry-less multiply (FALSE) or ask the CPU again (TRUE), as the
// start-up check does; returns whether the fold is now in use.
BOOLEAN AtmUniCrc32CheckCpu(BOOLEAN ask_cpu);
// The CRC-32 register run over any bytes.
ULONG AtmUniCrc32Update(const UCHAR* data, ULONG length, ULONG crc);

// A frame's register, cell by cell (AtmUniCrcRun in atmuni.h). Start sets it to the preset;
// Cell runs it over one whole cell body; the copies run it over each body as it is copied, in
// the same pass: cells of 48-byte bodies from contiguous bytes, each body behind `header`, or
// bodies out of cells into contiguous bytes. Finish runs it over the frame's last `length`
// bytes (at most a cell body) and returns the register; the run then starts again.
void AtmUniCrcRunStart(AtmUniCrcRun* run);
void AtmUniCrcRunCell(AtmUniCrcRun* run, const UCHAR* body);
void AtmUniCrcRunCopyIntoCells(AtmUniCrcRun* run, PUCHAR cells, const UCHAR* header, const UCHAR* data,
                               ULONG count);
void AtmUniCrcRunCopyOutOfCells(AtmUniCrcRun* run, PUCHAR data, const AtmCell* cells, ULONG count);
// The same for cells that need not lie next to one another: *cells[0], *cells[1]...
void AtmUniCrcRunPickOutOfCells(AtmUniCrcRun* run, PUCHAR data, const AtmCell* const* cells, ULONG count);
ULONG AtmUniCrcRunFinish(AtmUniCrcRun* run, const UCHAR* tail, ULONG length);

// Writes `length` bytes of a frame into cells at the cursor; the last piece also gets the pad,
// the end-of-frame mark and the trailer with `cpcs_length`. Returns the bytes written.
USHORT AtmUniSegmentData(AtmUniVc* vc, AtmUniCellCursor* cursor, const UCHAR* data, ULONG length,
                         BOOLEAN last, USHORT cpcs_length) VEL_REQUIRES(vc->Lock);
USHORT AtmUniFinishPdu(AtmUniVc* vc, AtmUniCellCursor* cursor, ULONG free, USHORT cpcs_length)
    VEL_REQUIRES(vc->Lock);

// One user-data cell of an active VC into its receive buffer. Returns the buffer of a good
// frame (Length set, the VC ready for the next frame), or null while the frame goes on or when
// it failed and was counted. `trailer` then points into the cell's payload.
RxBuffer* AtmUniReassembleCell(AtmUniVc* vc, const AtmCell* cell, BOOLEAN last, const Aal5Trailer** trailer)
    VEL_REQUIRES(vc->Lock);

// Middle cells of the VC's frame, none with the end-of-frame mark, picked from a transfer, that
// go into the buffer the frame already holds: the caller has checked that it has room for all of
// them. Each counts as AtmUniReassembleCell would count it.
void AtmUniReassemblePickedCells(AtmUniVc* vc, const AtmCell* const* cells, ULONG count) VEL_REQUIRES(vc->Lock);
