#pragma once

// A raster that drawing lands on: a whole window's pixels or a memory bitmap's. Pixels are
// opaque 24-bit colour; the surface can be written to and read from PNG.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/gdi/gdi_types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace velarion::gdi {

class Surface {
 public:
  // A surface of the given size filled with white; null when the size is not positive or
  // too large to allocate.
  static std::shared_ptr<Surface> Create(int width, int height);
  // Reads a PNG; null with the reason in *error when the file is missing or not a PNG.
  static std::shared_ptr<Surface> ReadPng(const std::filesystem::path& file, std::string* error = nullptr);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // CLR_INVALID outside the surface.
  COLORREF GetPixel(int x, int y) const;
  void SetPixel(int x, int y, COLORREF colour);
  bool WritePng(const std::filesystem::path& file) const;

  cairo_surface_t* cairo() const { return surface_; }

 private:
  Surface(cairo_surface_t* surface, int width, int height);
  cairo_surface_t* surface_;
  int width_;
  int height_;
};

}  // namespace velarion::gdi
