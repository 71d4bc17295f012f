// Reads arbitrary bytes as a bitmap resource and as a string-table block: either is refused
// or read without touching memory outside the input; a bitmap read has the size it declares.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/ui/resources/bitmap_resource.h"
#include "platform/ui/resources/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const BYTE> bytes(data, size);
  if (auto surface = velarion::resources::DecodeDib(bytes)) {
    velarion::resources::DibHeader header;
    std::memcpy(&header, data, sizeof header);
    if (surface->width() != static_cast<int>(header.width.value())) std::abort();
  }
  if (auto strings = velarion::resources::ParseStringBlock(bytes)) {
    std::size_t total = 0;
    for (const auto& s : *strings) total += 2 + 2 * s.size();
    if (strings->size() != 16 || total > size) std::abort();
  }
  return 0;
}
