#include "platform/user/icon_resource.h"

#include <cstdint>

#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/window.h"

namespace {

// Icon handles carry their resource number, as LoadIcon's do, marked as the program's.
constexpr std::uintptr_t kIconMark = 0x1000000;
constexpr std::uintptr_t kFromProgram = 0x10000;

}  // namespace

namespace velarion::ui {

WORD IconResourceId(HICON icon) {
  auto value = reinterpret_cast<std::uintptr_t>(icon);
  if ((value & ~std::uintptr_t{0x1FFFF}) != kIconMark || (value & kFromProgram) == 0) return 0;
  return static_cast<WORD>(value & 0xFFFF);
}

}  // namespace velarion::ui

HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int width, int, UINT) {
  using namespace velarion;
  auto number = reinterpret_cast<std::uintptr_t>(name);
  if (number == 0 || number > 0xFFFF) return nullptr;
  if (type == IMAGE_BITMAP) return LoadBitmap(instance, name);
  if (type != IMAGE_ICON) return nullptr;
  if (!resources::IconSurface(instance, static_cast<WORD>(number), width > 0 ? width : 32)) return nullptr;
  return reinterpret_cast<HANDLE>(kIconMark | kFromProgram | number);
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  using namespace velarion;
  WORD id = ui::IconResourceId(icon);
  if (id == 0) return FALSE;
  int size = width > 0 ? width : GetSystemMetrics(SM_CXICON);
  auto picture = resources::IconSurface(nullptr, id, size);
  if (!picture) return FALSE;
  int rows = height > 0 ? height : size;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < size; ++column) {
      // Scaled to the size asked when the resource has no picture of that size.
      COLORREF colour = picture->GetPixel(column * picture->width() / size, row * picture->height() / rows);
      if (colour != resources::kIconMaskColour) SetPixel(dc, x + column, y + row, colour);
    }
  }
  return TRUE;
}
