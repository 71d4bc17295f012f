/*
 * Packs an icon into the handle value itself instead of allocating an object, and loads and draws
 * pictures from it. LoadImage checks that the icon exists and returns its module slot and resource
 * number as a handle; DrawIconEx unpacks that and fetches the picture again at the size asked. The
 * slot table is shared under g_slots_lock and only grows, so a slot keeps naming the same module.
 * Bitmaps go another way, from a resource or a .bmp file.
 */
#include "platform/user/icon_resource.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/core/lock.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/window.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"

namespace {

// Icon handles carry their resource number, as LoadIcon's do, marked as a module's, and the
// module's slot (0 the program's, then the libraries' in the order their icons were first
// loaded). A system icon's handle carries its IDI_ number without the module mark.
constexpr std::uintptr_t kIconMark = 0x1000000;
constexpr std::uintptr_t kFromModule = 0x10000;
// The slot sits in bits 17 to 23, above the module mark and the 16-bit resource number. Slot 2
// with id 5 gives 0x1000000 | 0x40000 | 0x10000 | 5 = 0x1050005.
constexpr int kSlotShift = 17;
constexpr std::uintptr_t kSlotMask = 0x7F;

velarion::core::Lock g_slots_lock;
auto& g_slots VEL_GUARDED_BY(g_slots_lock) = *new std::vector<HINSTANCE>;

bool IsProgram(HINSTANCE instance) {
  return instance == nullptr || reinterpret_cast<std::uintptr_t>(instance) == velarion::resources::kProgramInstanceValue;
}

// The largest slot, 127, reaches only bit 23, so it cannot disturb this test.
bool IsIconHandle(std::uintptr_t value) { return (value >> 24) == 1; }

// A .bmp file larger than this is no picture of a page; it is refused before it is read.
constexpr DWORD kMostBmpFileSize = 64u << 20;

HANDLE LoadBitmapFile(LPCSTR path) {
  if (path == nullptr || *path == '\0') return nullptr;
  HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  HANDLE bitmap = nullptr;
  // A nonzero high half means 4 GB or more, which the low half alone would not show.
  if (size != INVALID_FILE_SIZE && high == 0 && size <= kMostBmpFileSize) {
    std::vector<BYTE> bytes(size);
    DWORD read = 0;
    if (size == 0 || ReadFile(file, bytes.data(), size, &read, nullptr)) {
      // Cut to what was really read, so the decoder does not take the vector's zero filling for
      // file contents.
      bytes.resize(read);
      if (auto surface = velarion::resources::DecodeBmpFile(bytes)) bitmap = velarion::gdi::CreateBitmapFromSurface(surface);
    }
  }
  CloseHandle(file);
  return bitmap;
}

}  // namespace

namespace velarion::ui {

WORD IconResourceId(HICON icon) {
  auto value = reinterpret_cast<std::uintptr_t>(icon);
  if (!IsIconHandle(value) || (value & kFromModule) == 0) return 0;
  return static_cast<WORD>(value & 0xFFFF);
}

HINSTANCE IconInstance(HICON icon) {
  auto value = reinterpret_cast<std::uintptr_t>(icon);
  if (!IsIconHandle(value) || (value & kFromModule) == 0) return nullptr;
  std::size_t slot = (value >> kSlotShift) & kSlotMask;
  if (slot == 0) return nullptr;
  core::LockGuard guard(g_slots_lock);
  // Slot 1 is index 0, as slot 0 stands for the program and has no entry.
  return slot <= g_slots.size() ? g_slots[slot - 1] : nullptr;
}

HICON ModuleIconHandle(HINSTANCE instance, WORD id) {
  std::uintptr_t slot = 0;
  if (!IsProgram(instance)) {
    core::LockGuard guard(g_slots_lock);
    auto found = std::find(g_slots.begin(), g_slots.end(), instance);
    if (found == g_slots.end()) {
      // All 127 library slots are taken; one more would spill into the icon mark.
      if (g_slots.size() >= kSlotMask) return nullptr;
      g_slots.push_back(instance);
      found = g_slots.end() - 1;
    }
    slot = static_cast<std::uintptr_t>(found - g_slots.begin()) + 1;
  }
  return reinterpret_cast<HICON>(kIconMark | (slot << kSlotShift) | kFromModule | id);
}

}  // namespace velarion::ui

HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int width, int, UINT flags) {
  using namespace velarion;
  if (flags & LR_LOADFROMFILE) return type == IMAGE_BITMAP && instance == nullptr ? LoadBitmapFile(name) : nullptr;
  auto number = reinterpret_cast<std::uintptr_t>(name);
  // Only numeric names made by MAKEINTRESOURCE pass; a string's address is larger than 0xFFFF.
  // Refusing 0 also keeps IconResourceId's 0 free to mean "no module icon".
  if (number == 0 || number > 0xFFFF) return nullptr;
  if (type == IMAGE_BITMAP) return LoadBitmap(instance, name);
  if (type != IMAGE_ICON) return nullptr;
  // The picture is fetched only to learn whether it exists; the handle does not keep the size.
  if (!resources::IconSurface(instance, static_cast<WORD>(number), width > 0 ? width : 32)) return nullptr;
  return ui::ModuleIconHandle(instance, static_cast<WORD>(number));
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  using namespace velarion;
  auto value = reinterpret_cast<std::uintptr_t>(icon);
  if (!IsIconHandle(value)) return FALSE;
  int size = width > 0 ? width : GetSystemMetrics(SM_CXICON);
  WORD id = ui::IconResourceId(icon);
  auto picture = id != 0 ? resources::IconSurface(ui::IconInstance(icon), id, size)
                         : ui::SystemIconSurface(static_cast<WORD>(value & 0xFFFF));
  if (!picture) return FALSE;
  int rows = height > 0 ? height : size;
  // Integer division picks the source pixel: a 32-pixel picture drawn at 16 uses columns 0, 2, 4
  // and so on, and at 64 uses each column twice.
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < size; ++column) {
      // Scaled to the size asked when the resource has no picture of that size.
      COLORREF colour = picture->GetPixel(column * picture->width() / size, row * picture->height() / rows);
      if (colour != resources::kIconMaskColour) SetPixel(dc, x + column, y + row, colour);
    }
  }
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }
