/*
 * Holds an opaque raster in a cairo image surface. Create makes a white one within the size
 * limits, and ReadPng draws a decoded picture onto such a surface. GetPixel and SetPixel reach
 * into cairo's memory directly, so they flush pending drawing first, and a write then tells cairo
 * what changed.
 */
#include "platform/gdi/surface.h"

#include <cairo.h>

#include <cstdint>
#include <cstring>

namespace velarion::gdi {
namespace {

// Larger surfaces are refused rather than allocated: no window of the system comes near it.
constexpr int kMaxSide = 16384;
// Bounds the area as well as the sides: 16384 x 4096 just fits, while 16384 x 16384 passes the
// side test and is refused here.
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

// The stride counts bytes, so the row offset is added before the cast and x after it, in whole
// pixels. Callers check the bounds.
std::uint32_t* PixelAt(cairo_surface_t* surface, int x, int y) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride) + x;
}

}  // namespace

// Takes over the caller's reference, which the destructor drops.
Surface::Surface(cairo_surface_t* surface, int width, int height)
    : surface_(surface), width_(width), height_(height) {}

Surface::~Surface() { cairo_surface_destroy(surface_); }

std::shared_ptr<Surface> Surface::Create(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<long long>(width) * height > kMaxPixels) {
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // Cairo reports failure through the status of the surface it returns, not through a null
  // pointer.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // A new image surface starts out black, hence the white fill.
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Surface>(new Surface(surface, width, height));
}

std::shared_ptr<Surface> Surface::ReadPng(const std::filesystem::path& file, std::string* error) {
  cairo_surface_t* read = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(read) != CAIRO_STATUS_SUCCESS) {
    // The message needs the status, so it is built before the surface is destroyed.
    if (error) *error = std::string("cannot read PNG ") + file.string() + ": " +
                        cairo_status_to_string(cairo_surface_status(read));
    cairo_surface_destroy(read);
    return nullptr;
  }
  // The file may carry any pixel format; it is drawn over white into an opaque surface.
  auto surface = Create(cairo_image_surface_get_width(read), cairo_image_surface_get_height(read));
  if (!surface) {
    if (error) *error = "PNG too large: " + file.string();
    cairo_surface_destroy(read);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface->surface_);
  cairo_set_source_surface(cr, read, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(read);
  cairo_surface_flush(surface->surface_);
  return surface;
}

COLORREF Surface::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  cairo_surface_flush(surface_);
  std::uint32_t pixel = *PixelAt(surface_, x, y);
  // Cairo keeps red in the high byte and COLORREF in the low one: 0xFF112233 is returned as
  // 0x00332211.
  return RGB(static_cast<BYTE>(pixel >> 16), static_cast<BYTE>(pixel >> 8), static_cast<BYTE>(pixel));
}

void Surface::SetPixel(int x, int y, COLORREF colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cairo_surface_flush(surface_);
  *PixelAt(surface_, x, y) = 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(colour)) << 16) |
                            (static_cast<std::uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
  // Without this cairo could go on using what it had cached of the old pixel.
  cairo_surface_mark_dirty_rectangle(surface_, x, y, 1, 1);
}

bool Surface::WritePng(const std::filesystem::path& file) const {
  cairo_surface_flush(surface_);
  return cairo_surface_write_to_png(surface_, file.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace velarion::gdi
