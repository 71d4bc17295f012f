// Arbitrary decoded DSP images into the block and page table builder. The tables may hold no
// more than the image can fill (see FwParseDspImage): about the image's size in prepared data
// plus a byte per empty section, however many blocks and pages the image names. Each entry's
// data must lie in a pool block of its own of its prepared length (the verifier checks the
// lengths at the free), and nothing may be left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/files/dsp_image.h"
#include "fuzz/fuzz_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_kernel::FuzzKernel kernel{"dsp-image-fuzz"};
  if (size > 1 << 20) return 0;
  auto adapter = std::make_unique<ATMUSB_INSTANCE>();
  std::memset(adapter.get(), 0, sizeof(ATMUSB_INSTANCE));
  std::vector<UCHAR> image(data, data + size);
  std::size_t before = kernel.kernel().pool().outstanding();
  FwParseDspImage(adapter.get(), image.data(), static_cast<ULONG>(image.size()), kDspImageDefaultStart);

  const DspImage& dsp = adapter->Image;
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
  if (held > size + size / 63 + sections) std::abort();

  FwFreeDspImage(adapter.get());
  if (kernel.kernel().pool().outstanding() != before) std::abort();
  return 0;
}
