#pragma once

// A surface to draw a resource's picture on through a memory context (fills, outlined shapes,
// lines, text), for the pictures our own code draws instead of shipping image files. The
// picture is then kept as a resource's bitmap (EncodeDib).

#include <memory>
#include <vector>

#include "platform/gdi/gdi.h"

namespace velarion::resources {

class PictureCanvas {
 public:
  PictureCanvas(int width, int height);
  ~PictureCanvas();
  PictureCanvas(const PictureCanvas&) = delete;
  PictureCanvas& operator=(const PictureCanvas&) = delete;

  HDC dc() const { return dc_; }
  const gdi::Surface& surface() const { return *surface_; }

  void Fill(int left, int top, int right, int bottom, COLORREF colour);
  // A filled shape with a one-pixel edge.
  void Shape(const std::vector<POINT>& points, COLORREF fill, COLORREF edge);
  void Box(int left, int top, int right, int bottom, COLORREF fill, COLORREF edge);
  void Line(int x1, int y1, int x2, int y2, int width, COLORREF colour);
  void Text(int x, int y, const char* text, int height, COLORREF colour, bool bold);

 private:
  std::shared_ptr<gdi::Surface> surface_;
  HBITMAP bitmap_;
  HDC dc_;
  HGDIOBJ previous_ = nullptr;
};

// A circle as a polygon of 24 corners (the canvas has no ellipse).
std::vector<POINT> Circle(int cx, int cy, int r);

}  // namespace velarion::resources
