// Looks values up in arbitrary version blocks: a value found must lie inside the block.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/win32/modules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const BYTE> block(data, size);
  for (const char* path : {"\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\ProductName", ""}) {
    auto value = velarion::win32::FindVersionValue(block, path);
    if (value && (value->data() < data || value->data() + value->size() > data + size)) std::abort();
  }
  return 0;
}
