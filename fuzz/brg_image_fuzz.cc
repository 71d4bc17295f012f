// Firmware image files into the image check and reader: an image the check accepts walks to
// its end block by block without a fault, each block a non-zero multiple of 256 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utility/core/brg_image.h"
#include "utility/core/brg_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BrgMemoryImage image(std::vector<std::uint8_t>(data, data + size));
  std::uint64_t offset = 0;
  if (BrgCheckImage(image, offset) != kBrgOk) return 0;
  BrgImageReader reader(image);
  std::uint8_t header[6], line[kBrgImageLineBytes];
  std::uint32_t lines = 0;
  std::size_t blocks = 0;
  for (;;) {
    BrgImageReader::Next next = reader.NextBlock(header, lines);
    if (next == BrgImageReader::Next::kFault) std::abort();
    if (next == BrgImageReader::Next::kEnd) break;
    ++blocks;
    if (lines == 0 || lines % 4 != 0 || lines > kBrgImageMaxLines) std::abort();
    for (std::uint32_t i = 0; i < lines; ++i) {
      if (!reader.NextLine(line)) std::abort();
    }
  }
  if (blocks == 0) std::abort();
  return 0;
}
