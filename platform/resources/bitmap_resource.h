#pragma once

// Bitmaps as resources keep them: a device-independent bitmap (the info header, the colour
// table and the pixel rows) without the file header of a .bmp file.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/win32_types.h"

namespace velarion::resources {

// The device-independent bitmap's info header (the 40-byte BITMAPINFOHEADER form).
struct DibHeader {
  core::Le32 size;
  core::Le32 width;   // signed
  core::Le32 height;  // signed: negative for rows stored top-down
  core::Le16 planes;
  core::Le16 bit_count;
  core::Le32 compression;
  core::Le32 image_size;
  core::Le32 x_pixels_per_metre;
  core::Le32 y_pixels_per_metre;
  core::Le32 colours_used;
  core::Le32 colours_important;
};
static_assert(sizeof(DibHeader) == 40);

// Reads 1, 4, 8, 24 and 32 bits a pixel, uncompressed; null with the reason in *error for
// anything else or for data that is cut short.
std::shared_ptr<gdi::Surface> DecodeDib(std::span<const BYTE> dib, std::string* error = nullptr);
// 24 bits a pixel, rows bottom-up.
std::vector<BYTE> EncodeDib(const gdi::Surface& surface);

// The .bmp file's header (BITMAPFILEHEADER): "BM", the file's size, two reserved words and
// where the pixel rows start, counted from the file's first byte.
inline constexpr std::size_t kBmpFileHeaderSize = 14;
// Reads a .bmp file: its file header, then the bitmap at 1, 4, 8 or 24 bits a pixel,
// uncompressed, rows in either order, the rows where the file header says. Null with the
// reason in *error for anything else, or when a part lies outside the file.
std::shared_ptr<gdi::Surface> DecodeBmpFile(std::span<const BYTE> file, std::string* error = nullptr);
// A .bmp file of the surface (24 bits a pixel), for tests and the drawn pictures.
std::vector<BYTE> EncodeBmpFile(const gdi::Surface& surface);

}  // namespace velarion::resources

// The bitmap resource `name` (a numeric id) of the module, or null when the module has none
// or its data is not a bitmap it can read.
HBITMAP LoadBitmap(HINSTANCE instance, LPCSTR name);
