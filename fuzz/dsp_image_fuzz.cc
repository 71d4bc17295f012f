// Arbitrary decoded DSP images into the block and page table builder. The tables may hold no
// more than the image can fill (fuzz/dsp_tables.h); each entry's data must lie in a pool block
// of its own of its prepared length (the verifier checks the lengths at the free), and nothing
// may be left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/files/dsp_image.h"
#include "fuzz/dsp_tables.h"
#include "fuzz/fuzz_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_kernel::FuzzKernel kernel{"dsp-image-fuzz"};
  if (size > 1 << 20) return 0;
  auto adapter = std::make_unique<ATMUSB_INSTANCE>();
  std::memset(adapter.get(), 0, sizeof(ATMUSB_INSTANCE));
  std::vector<UCHAR> image(data, data + size);
  std::size_t before = kernel.kernel().pool().outstanding();
  FwParseDspImage(adapter.get(), image.data(), static_cast<ULONG>(image.size()), kDspImageDefaultStart);

  dsp_tables::Check(adapter->Image, size);

  FwFreeDspImage(adapter.get());
  if (kernel.kernel().pool().outstanding() != before) std::abort();
  return 0;
}
