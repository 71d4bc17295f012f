// The whole of Initialize's DSP image step over pieces of any content in the drivers folder:
// the generic pieces and a revision's own, any of them missing, each read, joined, decoded as
// S-records and cut into the block and page tables. The result must follow from which pieces
// exist (success exactly when pieces 0-4 of the one naming in use are there, the missing-piece
// bit when the list ends before piece 9, the loaded flag only when it does not), the tables may
// hold no more than the decoded image can fill (fuzz/dsp_tables.h), and once they are freed
// nothing of the step may remain in the pool.
//
// Input: a control byte (bit 0: the revision 0x2080 instead of 0; bit 1: its own pieces instead
// of the generic ones), then up to ten pieces, each a presence byte (bit 0), a 16-bit length
// and that many bytes of text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/adapter/adapter.h"
#include "driver/files/dsp_image.h"
#include "fuzz/dsp_tables.h"
#include "fuzz/drivers_folder.h"

namespace {

constexpr USHORT kRevision = 0x2080;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static drivers_folder::Environment environment("dsp-read-image-fuzz", "dspreadimage");
  if (size < 1) return 0;
  const USHORT revision = (data[0] & 1) ? kRevision : 0;
  // Pieces of the revision's own naming only count when it has its piece 0; otherwise the
  // generic ones are read from 0 on.
  const USHORT naming = (data[0] & 2) ? kRevision : 0;
  ++data;
  --size;
  for (USHORT each : {USHORT{0}, kRevision}) {
    for (ULONG piece = 0; piece < kDspPieceMax; ++piece) {
      CHAR name[16];
      FwDspPieceName(each, piece, name);
      std::error_code ignored;
      std::filesystem::remove(drivers_folder::HostPath(name), ignored);
    }
  }
  bool present[kDspPieceMax] = {};
  for (ULONG piece = 0; piece < kDspPieceMax && size >= 3; ++piece) {
    present[piece] = (data[0] & 1) != 0;
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[1]) << 8 | data[2], size - 3);
    if (present[piece]) {
      CHAR name[16];
      FwDspPieceName(naming, piece, name);
      std::ofstream(drivers_folder::HostPath(name), std::ios::binary)
          .write(reinterpret_cast<const char*>(data + 3), static_cast<std::streamsize>(length));
    }
    data += 3 + length;
    size -= 3 + length;
  }

  ATMUSB_INSTANCE* adapter = WanAdapter();
  adapter->Status = 0;
  adapter->Flags = 0;
  const std::size_t pool_before = environment.machine.kernel().pool().outstanding();
  const NDIS_STATUS status = FwReadDspImage(adapter, revision);

  // The pieces read: those of the naming in use, from 0 up to the first missing one.
  const bool used = naming == 0 || naming == revision;
  ULONG listed = 0;
  while (used && listed < kDspPieceMax && present[listed]) ++listed;
  const bool required = listed >= kDspRequiredPieces;
  if ((status == NDIS_STATUS_SUCCESS) != required) std::abort();
  if (((adapter->Status & kAdapterStatusDspPieceMissing) != 0) != (listed < kDspPieceMax)) std::abort();
  if (((adapter->Flags & kAdapterFlagDspImageLoaded) != 0) != (listed == kDspPieceMax)) std::abort();
  if (status != NDIS_STATUS_SUCCESS && (adapter->Image.BlockCount != 0 || adapter->Image.PageCount != 0))
    std::abort();
  dsp_tables::Check(adapter->Image, adapter->Image.PieceLength + 10);
  FwFreeDspImage(adapter);
  if (environment.machine.kernel().pool().outstanding() != pool_before) std::abort();
  return 0;
}
