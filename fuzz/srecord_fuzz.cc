// Decodes arbitrary text as the DSP image's S-record pieces and cuts the image into its blocks
// and pages as the table builder does: nothing may be read or written outside the image or a
// 50000-byte data buffer, and each prepared piece has the length its location announced.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/files/dsp_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kDspTextBufferSize) return 0;
  std::vector<UCHAR> image(size + 10);
  ULONG start = 0, refused = 0;
  FwDecodeSRecords(data, static_cast<ULONG>(size), image.data(), static_cast<ULONG>(image.size()), &start, &refused);
  DspImageView view{image.data(), static_cast<ULONG>(image.size()), start};
  std::vector<UCHAR> out(kDspDataBufferSize);
  auto prepare = [&](const DspSection& section) {
    if (section.PreparedLength > kDspDataBufferSize) std::abort();
    ULONG written = FwPrepareDspData(view, section, out.data(), kDspDataBufferSize);
    if (written != section.PreparedLength) std::abort();
  };
  for (ULONG i = 0; i < FwDspBlockCount(view); ++i) {
    UCHAR type = 0;
    DspSection first{}, second{};
    if (!FwLocateDspBlock(view, i, &type, &first, &second)) break;
    prepare(first);
    if (type == 2) prepare(second);
  }
  for (ULONG i = 0; i < FwDspPageCount(view); ++i) {
    DspSection page{};
    if (!FwLocateDspPage(view, i, &page)) break;
    prepare(page);
  }
  return 0;
}
