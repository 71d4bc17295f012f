// Reads arbitrary bytes as a bitmap resource, a .bmp file (the reader of LoadImage's file
// form), a string-table block, a dialog template, a menu and an icon group: each is refused or
// read without touching memory outside the input; a bitmap read has the size it declares; a dialog or menu that was read is written back to as
// many bytes (every text unit becomes one ANSI character and one unit again), and an icon
// group to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const BYTE> bytes(data, size);
  if (auto surface = velarion::resources::DecodeDib(bytes)) {
    velarion::resources::DibHeader header;
    std::memcpy(&header, data, sizeof header);
    if (surface->width() != static_cast<int>(header.width.value())) std::abort();
  }
  if (auto surface = velarion::resources::DecodeBmpFile(bytes)) {
    velarion::resources::DibHeader header;
    std::memcpy(&header, data + velarion::resources::kBmpFileHeaderSize, sizeof header);
    std::int32_t height = static_cast<std::int32_t>(header.height.value());
    if (surface->width() != static_cast<int>(header.width.value())) std::abort();
    if (surface->height() != (height < 0 ? -static_cast<long long>(height) : height)) std::abort();
  }
  if (auto strings = velarion::resources::ParseStringBlock(bytes)) {
    std::size_t total = 0;
    for (const auto& s : *strings) total += 2 + 2 * s.size();
    if (strings->size() != 16 || total > size) std::abort();
  }
  using namespace velarion::resources;
  if (auto dialog = DecodeDialog(bytes)) {
    if (EncodeDialog(*dialog).size() != size) std::abort();
  }
  if (auto menu = DecodeMenu(bytes)) {
    if (EncodeMenu(*menu).size() != size) std::abort();
  }
  if (auto group = DecodeIconGroup(bytes)) {
    if (EncodeIconGroup(*group) != std::vector<BYTE>(bytes.begin(), bytes.end())) std::abort();
  }
  return 0;
}
