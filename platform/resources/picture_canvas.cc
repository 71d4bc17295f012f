/*
 * Draws pictures into an in-memory surface through GDI calls on a memory device context. The
 * constructor makes a surface, a bitmap from it and a context with that bitmap selected, and the
 * drawing methods then work on that one context. Pens, brushes and fonts live for a single call
 * and are deselected before they are deleted. Circle only computes points, in the form Shape
 * takes.
 */
#include "platform/resources/picture_canvas.h"

#include <cmath>
#include <string>

namespace velarion::resources {

PictureCanvas::PictureCanvas(int width, int height)
    : surface_(gdi::Surface::Create(width, height)),
      bitmap_(gdi::CreateBitmapFromSurface(surface_)),
      dc_(CreateCompatibleDC(nullptr)) {
  previous_ = SelectObject(dc_, bitmap_);
}

PictureCanvas::~PictureCanvas() {
  // The context must let go of the bitmap first, since GDI does not delete a bitmap that is still
  // selected into a context.
  SelectObject(dc_, previous_);
  DeleteDC(dc_);
  DeleteObject(bitmap_);
}

void PictureCanvas::Fill(int left, int top, int right, int bottom, COLORREF colour) {
  RECT area{left, top, right, bottom};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc_, &area, brush);
  DeleteObject(brush);
}

void PictureCanvas::Shape(const std::vector<POINT>& points, COLORREF fill, COLORREF edge) {
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, edge);
  HGDIOBJ old_brush = SelectObject(dc_, brush);
  HGDIOBJ old_pen = SelectObject(dc_, pen);
  Polygon(dc_, points.data(), static_cast<int>(points.size()));
  SelectObject(dc_, old_pen);
  SelectObject(dc_, old_brush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// The corners are polygon vertices, so the edge is drawn along right and bottom themselves,
// whereas Fill stops one pixel short of them.
void PictureCanvas::Box(int left, int top, int right, int bottom, COLORREF fill, COLORREF edge) {
  Shape({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, fill, edge);
}

void PictureCanvas::Line(int x1, int y1, int x2, int y2, int width, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, width, colour);
  HGDIOBJ old = SelectObject(dc_, pen);
  MoveToEx(dc_, x1, y1, nullptr);
  LineTo(dc_, x2, y2);
  SelectObject(dc_, old);
  DeleteObject(pen);
}

void PictureCanvas::Text(int x, int y, const char* text, int height, COLORREF colour, bool bold) {
  LOGFONT face{};
  face.lfHeight = height;
  face.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  HFONT font = CreateFontIndirect(&face);
  HGDIOBJ old = SelectObject(dc_, font);
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, colour);
  TextOut(dc_, x, y, text, static_cast<int>(std::char_traits<char>::length(text)));
  SelectObject(dc_, old);
  DeleteObject(font);
}

std::vector<POINT> Circle(int cx, int cy, int r) {
  std::vector<POINT> points;
  for (int i = 0; i < 24; ++i) {
    double a = i * 3.14159265358979 / 12;
    // Corners are 15 degrees apart. With r 10, corner 2 lies at 30 degrees, where 8.66 and 5.0
    // round to (cx + 9, cy + 5).
    points.push_back({cx + static_cast<int>(std::lround(r * std::cos(a))), cy + static_cast<int>(std::lround(r * std::sin(a)))});
  }
  return points;
}

}  // namespace velarion::resources
