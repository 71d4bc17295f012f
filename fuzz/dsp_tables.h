#pragma once

// The check the fuzz targets of the DSP image make of the block and page tables built from an
// image of `image_size` bytes: every entry's data lies in a pool block of its own of at most a
// data buffer, and the tables hold no more than the image can fill (see FwParseDspImage):
// about the image's size in prepared data plus a byte per empty section, however many blocks
// and pages the image names. Aborts otherwise.

#include <cstddef>
#include <cstdlib>

#include "driver/adapter/adapter.h"
#include "driver/files/dsp_image.h"

namespace dsp_tables {

inline void Check(const DspImage& dsp, std::size_t image_size) {
  if (dsp.BlockCount > dsp.BlockTableSize || dsp.PageCount > dsp.PageTableSize) std::abort();
  std::size_t held = 0;
  for (ULONG i = 0; i < dsp.BlockCount; ++i) {
    const DSP_BLOCK_ENTRY& entry = dsp.Blocks[i];
    if (entry.Data == nullptr || entry.Length > kDspDataBufferSize) std::abort();
    held += DspDataBufferSize(entry.Length);
    if (entry.Type == 2) {
      if (entry.SecondData == nullptr || entry.SecondLength > kDspDataBufferSize) std::abort();
      held += DspDataBufferSize(entry.SecondLength);
    }
  }
  for (ULONG i = 0; i < dsp.PageCount; ++i) {
    if (dsp.Pages[i].Data == nullptr || dsp.Pages[i].Length > kDspDataBufferSize) std::abort();
    held += DspDataBufferSize(dsp.Pages[i].Length);
  }
  std::size_t sections = dsp.BlockCount * 2 + dsp.PageCount;
  if (held > image_size + image_size / 63 + sections) std::abort();
}

}  // namespace dsp_tables
