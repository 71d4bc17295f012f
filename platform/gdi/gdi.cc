/*
 * Implements a device-context drawing interface on top of cairo surfaces. Contexts and drawing
 * objects live in one process-wide handle table; a call looks its handle up, takes shared
 * ownership of what it finds for as long as it runs, and reports failure when the handle is of the
 * wrong kind. Drawing calls convert logical coordinates to device pixels first, then draw through
 * a short-lived Painter that clips to the context's area and flushes the surface when it ends. A
 * context begins with stock objects selected, so pen, brush and font are present before the
 * program selects its own.
 */
#include "platform/gdi/gdi.h"

#include <atomic>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/core/handle_table.h"
#include "platform/gdi/font.h"

namespace velarion::gdi {
namespace {

// The width is in device pixels: strokes are made after the mapping, so extents do not scale it.
// CreatePen keeps it at 1 or more.
struct Pen {
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};
// A null brush paints nothing, and its colour is then unused. Callers test the flag before
// filling.
struct Brush {
  bool null = false;
  COLORREF colour = 0;
};
// A zeroed description is valid: height 0 selects the default dialog size when metrics are
// computed.
struct Font {
  LOGFONT logfont{};
};
struct Bitmap {
  std::shared_ptr<Surface> surface;
};

// What a device context holds. A selected object is held by reference as well as by handle,
// so deleting a selected object leaves the context drawing with it until it is replaced.
struct Dc {
  // For a memory context this is the surface of the selected bitmap, and holding it here keeps the
  // pixels alive after the bitmap's handle is deleted.
  std::shared_ptr<Surface> surface;
  // In surface pixels. Device coordinates count from its top-left corner, so with an area starting
  // at (100, 50) device point (3, 4) is surface pixel (103, 54).
  RECT area{};
  bool memory = false;
  HGDIOBJ pen_handle = nullptr;
  std::shared_ptr<Pen> pen;
  HGDIOBJ brush_handle = nullptr;
  std::shared_ptr<Brush> brush;
  HGDIOBJ font_handle = nullptr;
  std::shared_ptr<Font> font;
  // Stays null for a context made on a surface, which cannot take a bitmap.
  HGDIOBJ bitmap_handle = nullptr;
  COLORREF text_colour = RGB(0, 0, 0);
  COLORREF bk_colour = RGB(255, 255, 255);
  int bk_mode = OPAQUE;
  int map_mode = MM_TEXT;
  // Origins apply in both mapping modes; the extents count only in MM_ANISOTROPIC.
  POINT window_origin{0, 0};
  SIZE window_extent{1, 1};
  POINT viewport_origin{0, 0};
  SIZE viewport_extent{1, 1};
  // Kept in logical units and converted when a line is drawn, so a mapping change between MoveToEx
  // and LineTo also moves the line's start.
  POINT position{0, 0};
};

// Allocated once and never destroyed, so handles can still be looked up while other static objects
// are torn down at exit.
core::HandleTable& Table() {
  static core::HandleTable* table = new core::HandleTable;
  return *table;
}

template <class H, class T>
H Insert(std::shared_ptr<T> object) {
  return core::HandleFromValue<H>(Table().Insert(std::move(object)));
}

// Gives null for a null handle, and for one that does not name a T. SelectObject and DeleteObject
// depend on this to tell the kinds of object apart by trying each in turn.
template <class T, class H>
std::shared_ptr<T> Find(H handle) {
  if (!handle) return nullptr;
  return Table().Lookup<T>(core::ValueFromHandle(handle));
}

// Adding a member here also means adding it to the list in IsStock and raising the count that
// LiveObjectCount subtracts.
struct StockObjects {
  HGDIOBJ white_brush, black_brush, null_brush, white_pen, black_pen, null_pen, system_font, gui_font, bitmap;
};

// Built on first use, exactly once even when threads race, and the handles stay the same for the
// life of the process.
const StockObjects& Stock() {
  static const StockObjects stock = [] {
    StockObjects s{};
    s.white_brush = Insert<HBRUSH>(std::make_shared<Brush>(Brush{false, RGB(255, 255, 255)}));
    s.black_brush = Insert<HBRUSH>(std::make_shared<Brush>(Brush{false, RGB(0, 0, 0)}));
    s.null_brush = Insert<HBRUSH>(std::make_shared<Brush>(Brush{true, 0}));
    s.white_pen = Insert<HPEN>(std::make_shared<Pen>(Pen{PS_SOLID, 1, RGB(255, 255, 255)}));
    s.black_pen = Insert<HPEN>(std::make_shared<Pen>(Pen{PS_SOLID, 1, RGB(0, 0, 0)}));
    s.null_pen = Insert<HPEN>(std::make_shared<Pen>(Pen{PS_NULL, 1, 0}));
    // Both stock fonts hold the same zeroed description, so they measure and draw alike although
    // their handles differ.
    s.system_font = Insert<HFONT>(std::make_shared<Font>());
    s.gui_font = Insert<HFONT>(std::make_shared<Font>());
    // A memory context starts with a one-pixel bitmap, as on the system, until the program
    // selects its own.
    s.bitmap = Insert<HBITMAP>(std::make_shared<Bitmap>(Bitmap{Surface::Create(1, 1)}));
    return s;
  }();
  return stock;
}

bool IsStock(HGDIOBJ object) {
  const StockObjects& s = Stock();
  for (HGDIOBJ stock : {s.white_brush, s.black_brush, s.null_brush, s.white_pen, s.black_pen, s.null_pen,
                        s.system_font, s.gui_font, s.bitmap}) {
    if (object == stock) return true;
  }
  return false;
}

// Stores each default object as a handle and a reference together. The two must always change as a
// pair: the handle is what SelectObject hands back, the reference is what drawing uses.
std::shared_ptr<Dc> NewDc(std::shared_ptr<Surface> surface, const RECT& area, bool memory) {
  const StockObjects& s = Stock();
  auto dc = std::make_shared<Dc>();
  dc->surface = std::move(surface);
  dc->area = area;
  dc->memory = memory;
  dc->pen_handle = s.black_pen;
  dc->pen = Find<Pen>(s.black_pen);
  dc->brush_handle = s.white_brush;
  dc->brush = Find<Brush>(s.white_brush);
  dc->font_handle = s.system_font;
  dc->font = Find<Font>(s.system_font);
  if (memory) dc->bitmap_handle = s.bitmap;
  return dc;
}

RECT WholeSurface(const Surface& surface) { return RECT{0, 0, surface.width(), surface.height()}; }

// value * numerator / denominator rounded half away from zero, without overflow for any
// 32-bit inputs.
LONG ScaleRounded(LONG value, LONG numerator, LONG denominator) {
  // Widened before multiplying, then rounded on the magnitude with the sign put back last, so both
  // directions round alike: 7 * 50 / 100 gives (350 + 50) / 100 = 4, and -7 gives -4. The
  // denominator must not be zero, which SetExtent ensures for the extents.
  long long product = static_cast<long long>(value) * numerator;
  long long half = std::llabs(denominator) / 2;
  bool negative = (product < 0) != (denominator < 0);
  long long magnitude = (std::llabs(product) + half) / std::llabs(denominator);
  return static_cast<LONG>(negative ? -magnitude : magnitude);
}

// In MM_TEXT one logical unit is one pixel. The stored extents are ignored there rather than
// reset, so they apply again when the mode returns to MM_ANISOTROPIC.
SIZE EffectiveWindowExtent(const Dc& dc) { return dc.map_mode == MM_TEXT ? SIZE{1, 1} : dc.window_extent; }
SIZE EffectiveViewportExtent(const Dc& dc) { return dc.map_mode == MM_TEXT ? SIZE{1, 1} : dc.viewport_extent; }

// Subtracts the window origin, scales by viewport over window extent, then adds the viewport
// origin. With window origin 10, window extent 100, viewport extent 200 and viewport origin 5,
// logical 30 becomes 20 * 200 / 100 + 5 = 45. Extents of opposite sign flip the axis.
POINT ToDevice(const Dc& dc, POINT p) {
  SIZE window = EffectiveWindowExtent(dc);
  SIZE viewport = EffectiveViewportExtent(dc);
  return POINT{ScaleRounded(p.x - dc.window_origin.x, viewport.cx, window.cx) + dc.viewport_origin.x,
               ScaleRounded(p.y - dc.window_origin.y, viewport.cy, window.cy) + dc.viewport_origin.y};
}

// The inverse of ToDevice with the extents swapped. Rounding can lose detail: when two logical
// units share a pixel, a round trip need not return the starting point.
POINT ToLogical(const Dc& dc, POINT p) {
  SIZE window = EffectiveWindowExtent(dc);
  SIZE viewport = EffectiveViewportExtent(dc);
  return POINT{ScaleRounded(p.x - dc.viewport_origin.x, window.cx, viewport.cx) + dc.window_origin.x,
               ScaleRounded(p.y - dc.viewport_origin.y, window.cy, viewport.cy) + dc.window_origin.y};
}

// A device rectangle from two logical corners, ordered so that left <= right, top <= bottom.
RECT DeviceRect(const Dc& dc, int left, int top, int right, int bottom) {
  // Opposite corners are mapped separately and then sorted, because a negative extent or swapped
  // arguments can put the right edge left of the left one.
  POINT a = ToDevice(dc, POINT{left, top});
  POINT b = ToDevice(dc, POINT{right, bottom});
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// A cairo context on the context's surface, clipped to its area, with the device origin at
// the area's corner and no antialiasing, so every pixel is either drawn or not.
class Painter {
 public:
  // The clip is set before the translation because the area is in surface pixels; in the other
  // order its offset would count twice. The Dc is held by reference, so it must outlive the
  // painter.
  explicit Painter(const Dc& dc) : dc_(dc), cr_(cairo_create(dc.surface->cairo())) {
    cairo_rectangle(cr_, dc.area.left, dc.area.top, dc.area.right - dc.area.left, dc.area.bottom - dc.area.top);
    cairo_clip(cr_);
    cairo_translate(cr_, dc.area.left, dc.area.top);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  }
  ~Painter() {
    cairo_destroy(cr_);
    // cairo may hold drawing back, so the flush is needed before pixels are read other than
    // through cairo, as GetPixel does through the surface.
    cairo_surface_flush(dc_.surface->cairo());
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  cairo_t* cr() { return cr_; }
  void SetColour(COLORREF c) {
    cairo_set_source_rgb(cr_, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  }
  // Fills the pixels of [left, right) x [top, bottom) in device coordinates.
  void FillDeviceRect(const RECT& r, COLORREF c) {
    // An empty or reversed rectangle draws nothing, and the current source colour is then left as
    // it was.
    if (r.right <= r.left || r.bottom <= r.top) return;
    SetColour(c);
    cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr_);
  }
  void Pixel(int x, int y, COLORREF c) { FillDeviceRect(RECT{x, y, x + 1, y + 1}, c); }

 private:
  const Dc& dc_;
  cairo_t* cr_;
};

// A one-pixel pen's line: the pixels a digital line steps through from `from` up to, but not
// including, `to`. A dotted pen lights every other pixel, and `phase` carries the pattern
// across the segments of one polyline.
void DrawThinSegment(Painter& painter, POINT from, POINT to, const Pen& pen, int& phase) {
  // Bresenham's algorithm, with dy kept negative so that one error term serves every direction.
  // From (0, 0) to (3, 1) it lights (0, 0), (1, 0) and (2, 1) and stops on reaching (3, 1). Equal
  // end points light nothing.
  int dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
  int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
  int error = dx + dy;
  POINT p = from;
  while (p.x != to.x || p.y != to.y) {
    if (pen.style != PS_DOT || phase % 2 == 0) painter.Pixel(p.x, p.y, pen.colour);
    // Advances for unlit pixels too, which is what makes the dots alternate and carry on across a
    // corner.
    ++phase;
    // Taken once, before either step changes the error: both tests must see the same value for a
    // diagonal step to come out right.
    int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      p.x += sx;
    }
    if (twice <= dx) {
      error += dx;
      p.y += sy;
    }
  }
}

// Strokes device points with the selected pen. A dotted pen is one pixel wide whatever its
// width, as on the system.
void StrokeDevice(Painter& painter, const Pen& pen, const std::vector<POINT>& points, bool closed) {
  if (pen.style == PS_NULL || points.empty()) return;
  // Thin and dotted lines are stepped pixel by pixel, leaving out the last point of an open line.
  // Wider solid pens go to cairo, whose round caps reach past both ends.
  if (pen.width <= 1 || pen.style == PS_DOT) {
    int phase = 0;
    for (std::size_t i = 1; i < points.size(); ++i) DrawThinSegment(painter, points[i - 1], points[i], pen, phase);
    // Each segment omits its end point, so the closing one lights the last vertex and stops short
    // of the first, which is already drawn.
    if (closed && points.size() > 1) DrawThinSegment(painter, points.back(), points.front(), pen, phase);
    return;
  }
  cairo_t* cr = painter.cr();
  painter.SetColour(pen.colour);
  cairo_set_line_width(cr, pen.width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The half pixel moves the path from pixel corners to pixel centres, so the stroke is centred on
  // the pixel the point names.
  cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  if (closed) cairo_close_path(cr);
  cairo_stroke(cr);
}

// For calls that touch pixels. The caller keeps the returned reference while it draws, so the
// context survives even if its handle is removed meanwhile.
std::shared_ptr<Dc> DcOf(HDC handle) {
  auto dc = Find<Dc>(handle);
  if (!dc || !dc->surface) return nullptr;
  return dc;
}

std::vector<POINT> DevicePoints(const Dc& dc, const POINT* points, int count) {
  std::vector<POINT> device;
  device.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) device.push_back(ToDevice(dc, points[i]));
  return device;
}

}  // namespace

// The area is in surface pixels and must not be empty. The context shares ownership of the
// surface, so the caller may drop its own reference.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, const RECT& area) {
  if (!surface || area.right <= area.left || area.bottom <= area.top) return nullptr;
  return Insert<HDC>(NewDc(std::move(surface), area, false));
}

std::shared_ptr<Surface> SurfaceOfDC(HDC handle) {
  auto dc = Find<Dc>(handle);
  return dc ? dc->surface : nullptr;
}

std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP handle) {
  auto bitmap = Find<Bitmap>(handle);
  return bitmap ? bitmap->surface : nullptr;
}

HBITMAP CreateBitmapFromSurface(std::shared_ptr<Surface> surface) {
  if (!surface) return nullptr;
  return Insert<HBITMAP>(std::make_shared<Bitmap>(Bitmap{std::move(surface)}));
}

std::size_t LiveObjectCount() {
  // Creates the stock objects if nothing has yet, since otherwise the subtraction of nine would
  // wrap below zero. Contexts count as well as drawing objects: a table of 12 entries gives 3.
  Stock();
  return Table().size() - 9;
}

}  // namespace velarion::gdi

using velarion::gdi::Bitmap;
using velarion::gdi::Brush;
using velarion::gdi::Dc;
using velarion::gdi::Font;
using velarion::gdi::Pen;
using velarion::gdi::Surface;
namespace gdi = velarion::gdi;

// The source is only checked for validity, and null is accepted. New memory contexts share the
// stock bitmap's one-pixel surface until a bitmap of their own is selected.
HDC CreateCompatibleDC(HDC source) {
  if (source && !gdi::Find<Dc>(source)) return nullptr;
  auto stock = gdi::Find<Bitmap>(gdi::Stock().bitmap);
  auto dc = gdi::NewDc(stock->surface, gdi::WholeSurface(*stock->surface), true);
  return gdi::Insert<HDC>(dc);
}

// Accepts contexts only, as DeleteObject accepts only drawing objects. Objects selected into the
// context keep their own handles and must be deleted separately.
BOOL DeleteDC(HDC handle) {
  if (!gdi::Find<Dc>(handle)) return FALSE;
  return gdi::Table().Remove(velarion::core::ValueFromHandle(handle)) ? TRUE : FALSE;
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
  if (!gdi::Find<Dc>(handle)) return nullptr;
  auto surface = Surface::Create(width, height);
  if (!surface) return nullptr;
  return gdi::CreateBitmapFromSurface(std::move(surface));
}

BOOL GetBitmapDimensionEx(HBITMAP handle, LPSIZE size) {
  auto bitmap = gdi::Find<Bitmap>(handle);
  if (!bitmap || !size) return FALSE;
  *size = SIZE{bitmap->surface->width(), bitmap->surface->height()};
  return TRUE;
}

namespace velarion::gdi {
namespace {
// Successes left before CreatePen begins to fail; a negative value turns the countdown off.
std::atomic<int> g_pens_before_failure{-1};
}  // namespace

// With 2, the next two pens are made and later ones fail until this is called again, because the
// count stops at 0. A negative argument restores normal behaviour.
void FailPensAfter(int successes) { g_pens_before_failure.store(successes); }
}  // namespace velarion::gdi

HPEN CreatePen(int style, int width, COLORREF colour) {
  // Checked before the countdown, so a refused style does not use up one of the allowed successes.
  if (style != PS_SOLID && style != PS_DOT && style != PS_NULL) return nullptr;
  int left = gdi::g_pens_before_failure.load();
  if (left == 0) return nullptr;
  if (left > 0) gdi::g_pens_before_failure.store(left - 1);
  return gdi::Insert<HPEN>(std::make_shared<Pen>(Pen{style, std::max(width, 1), colour}));
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  return gdi::Insert<HBRUSH>(std::make_shared<Brush>(Brush{false, colour}));
}

HFONT CreateFontIndirect(const LOGFONT* logfont) {
  if (!logfont) return nullptr;
  auto font = std::make_shared<Font>();
  font->logfont = *logfont;
  // The caller's face name may fill the whole array, so the last character is forced to a
  // terminator.
  font->logfont.lfFaceName[LF_FACESIZE - 1] = '\0';
  return gdi::Insert<HFONT>(font);
}

HGDIOBJ GetStockObject(int object) {
  const auto& s = gdi::Stock();
  switch (object) {
    case WHITE_BRUSH: return s.white_brush;
    case BLACK_BRUSH: return s.black_brush;
    case NULL_BRUSH: return s.null_brush;
    case WHITE_PEN: return s.white_pen;
    case BLACK_PEN: return s.black_pen;
    case NULL_PEN: return s.null_pen;
    case SYSTEM_FONT: return s.system_font;
    case DEFAULT_GUI_FONT: return s.gui_font;
    default: return nullptr;
  }
}

int GetObject(HGDIOBJ object, int size, LPVOID out) {
  // Only fonts are asked about; their description is what a copy with one change starts from.
  auto font = gdi::Find<Font>(object);
  // A buffer too small for the whole structure gets nothing rather than a partial copy. On success
  // the result is the number of bytes written.
  if (!font || out == nullptr || size < static_cast<int>(sizeof(LOGFONT))) return 0;
  std::memcpy(out, &font->logfont, sizeof(LOGFONT));
  return sizeof(LOGFONT);
}

HGDIOBJ GetCurrentObject(HDC handle, UINT kind) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc) return nullptr;
  switch (kind) {
    case OBJ_PEN: return dc->pen_handle;
    case OBJ_BRUSH: return dc->brush_handle;
    case OBJ_FONT: return dc->font_handle;
    case OBJ_BITMAP: return dc->bitmap_handle;
    default: return nullptr;
  }
}

// Finds the object's kind by trying each type, replaces the matching selection and returns the
// former handle, which callers select again to restore the context. Null means nothing was
// changed.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc || !object) return nullptr;
  HGDIOBJ previous = nullptr;
  if (auto pen = gdi::Find<Pen>(object)) {
    previous = dc->pen_handle;
    dc->pen_handle = object;
    dc->pen = pen;
  } else if (auto brush = gdi::Find<Brush>(object)) {
    previous = dc->brush_handle;
    dc->brush_handle = object;
    dc->brush = brush;
  } else if (auto font = gdi::Find<Font>(object)) {
    previous = dc->font_handle;
    dc->font_handle = object;
    dc->font = font;
  } else if (auto bitmap = gdi::Find<Bitmap>(object)) {
    // Only a memory context takes a bitmap; its drawing area becomes the bitmap.
    if (!dc->memory) return nullptr;
    previous = dc->bitmap_handle;
    dc->bitmap_handle = object;
    // Surface and area must change together: an area left over from the old bitmap would clip
    // drawing and bound GetPixel by the wrong size.
    dc->surface = bitmap->surface;
    dc->area = gdi::WholeSurface(*bitmap->surface);
  }
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return FALSE;
  // Deleting a stock object reports success but leaves it in the table, since contexts and later
  // GetStockObject calls share it.
  if (gdi::IsStock(object)) return TRUE;
  bool gdi_object = gdi::Find<Pen>(object) || gdi::Find<Brush>(object) || gdi::Find<Font>(object) ||
                    gdi::Find<Bitmap>(object);
  if (!gdi_object) return FALSE;
  // Removes only the table's entry. A context with the object selected still holds its reference
  // and goes on drawing with it.
  return gdi::Table().Remove(velarion::core::ValueFromHandle(object)) ? TRUE : FALSE;
}

namespace {

// Swaps one context field, named by a member pointer, and returns the old value. The failure value
// is each caller's own, so it should be one the field cannot normally hold.
template <class Field, class Value>
Value Exchange(HDC handle, Field Dc::*field, Value value, Value failure) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc) return failure;
  Value previous = (*dc).*field;
  (*dc).*field = value;
  return previous;
}

template <class Field>
Field Read(HDC handle, Field Dc::*field, Field failure) {
  auto dc = gdi::Find<Dc>(handle);
  return dc ? (*dc).*field : failure;
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour) { return Exchange(dc, &Dc::text_colour, colour, CLR_INVALID); }
COLORREF GetTextColor(HDC dc) { return Read(dc, &Dc::text_colour, CLR_INVALID); }
COLORREF SetBkColor(HDC dc, COLORREF colour) { return Exchange(dc, &Dc::bk_colour, colour, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) { return Read(dc, &Dc::bk_colour, CLR_INVALID); }
int SetBkMode(HDC dc, int mode) {
  // Other modes are refused before the context is touched; 0 serves as the failure answer here and
  // for an invalid handle.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Exchange(dc, &Dc::bk_mode, mode, 0);
}
int GetBkMode(HDC dc) { return Read(dc, &Dc::bk_mode, 0); }

int SetMapMode(HDC dc, int mode) {
  if (mode != MM_TEXT && mode != MM_ANISOTROPIC) return 0;
  return Exchange(dc, &Dc::map_mode, mode, 0);
}
int GetMapMode(HDC dc) { return Read(dc, &Dc::map_mode, 0); }

namespace {

BOOL SetPoint(HDC handle, POINT Dc::*field, int x, int y, LPPOINT previous) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc) return FALSE;
  // Written before the field changes, so the caller receives the old point.
  if (previous) *previous = (*dc).*field;
  (*dc).*field = POINT{x, y};
  return TRUE;
}

// Extents are only changed in the anisotropic mode; a zero extent would divide by zero and
// is refused.
BOOL SetExtent(HDC handle, SIZE Dc::*field, int x, int y, LPSIZE previous) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc || x == 0 || y == 0) return FALSE;
  if (previous) *previous = (*dc).*field;
  // In MM_TEXT the call still succeeds and reports the stored extent but leaves it alone, so a
  // program must choose MM_ANISOTROPIC before setting extents.
  if (dc->map_mode == MM_ANISOTROPIC) (*dc).*field = SIZE{x, y};
  return TRUE;
}

}  // namespace

BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous) { return SetPoint(dc, &Dc::window_origin, x, y, previous); }
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  return SetPoint(dc, &Dc::viewport_origin, x, y, previous);
}
BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous) { return SetExtent(dc, &Dc::window_extent, x, y, previous); }
BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous) {
  return SetExtent(dc, &Dc::viewport_extent, x, y, previous);
}

BOOL LPtoDP(HDC handle, LPPOINT points, int count) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc || (count > 0 && !points)) return FALSE;
  // Converts in place. Results are relative to the context's area, not to the surface, and a count
  // of zero or less succeeds without touching the array.
  for (int i = 0; i < count; ++i) points[i] = gdi::ToDevice(*dc, points[i]);
  return TRUE;
}

BOOL DPtoLP(HDC handle, LPPOINT points, int count) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc || (count > 0 && !points)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = gdi::ToLogical(*dc, points[i]);
  return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous) { return SetPoint(handle, &Dc::position, x, y, previous); }

BOOL LineTo(HDC handle, int x, int y) {
  auto dc = gdi::DcOf(handle);
  if (!dc) return FALSE;
  {
    gdi::Painter painter(*dc);
    gdi::StrokeDevice(painter, *dc->pen, {gdi::ToDevice(*dc, dc->position), gdi::ToDevice(*dc, POINT{x, y})}, false);
  }
  // The end point becomes the new position in logical units. A thin pen leaves that pixel unlit,
  // so the next LineTo starts with it and joined lines do not draw it twice.
  dc->position = POINT{x, y};
  return TRUE;
}

// Neither uses nor moves the current position, unlike LineTo. Fewer than two points are refused.
BOOL Polyline(HDC handle, const POINT* points, int count) {
  auto dc = gdi::DcOf(handle);
  if (!dc || count < 2 || !points) return FALSE;
  gdi::Painter painter(*dc);
  gdi::StrokeDevice(painter, *dc->pen, gdi::DevicePoints(*dc, points, count), false);
  return TRUE;
}

BOOL Polygon(HDC handle, const POINT* points, int count) {
  auto dc = gdi::DcOf(handle);
  if (!dc || count < 2 || !points) return FALSE;
  std::vector<POINT> device = gdi::DevicePoints(*dc, points, count);
  gdi::Painter painter(*dc);
  if (!dc->brush->null) {
    // The interior is the set of pixels whose centres lie inside the outline through the
    // points' pixel corners; the pen then draws over the edge.
    cairo_t* cr = painter.cr();
    painter.SetColour(dc->brush->colour);
    // Where an outline crosses itself, areas enclosed an even number of times stay unfilled, such
    // as the middle of a five-pointed star drawn in one stroke.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(cr, device[0].x, device[0].y);
    for (std::size_t i = 1; i < device.size(); ++i) cairo_line_to(cr, device[i].x, device[i].y);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  // Drawn after the fill, which would otherwise cover the inner part of the edge.
  gdi::StrokeDevice(painter, *dc->pen, device, true);
  return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  auto dc = gdi::DcOf(handle);
  if (!dc) return FALSE;
  RECT r = gdi::DeviceRect(*dc, left, top, right, bottom);
  gdi::Painter painter(*dc);
  if (!dc->brush->null) painter.FillDeviceRect(r, dc->brush->colour);
  // The right and bottom edges are exclusive, so the outline runs one pixel inside them: a device
  // rectangle (0, 0, 10, 5) has corners (0, 0) and (9, 4). One less than two pixels wide or high
  // gets only its fill.
  if (r.right - r.left >= 2 && r.bottom - r.top >= 2) {
    gdi::StrokeDevice(painter, *dc->pen,
                      {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}},
                      true);
  }
  return TRUE;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush_handle) {
  auto dc = gdi::DcOf(handle);
  auto brush = gdi::Find<Brush>(brush_handle);
  if (!dc || !rect || !brush) return 0;
  // A null brush counts as success with nothing to paint, while 0 is kept for invalid arguments.
  if (brush->null) return 1;
  gdi::Painter painter(*dc);
  painter.FillDeviceRect(gdi::DeviceRect(*dc, rect->left, rect->top, rect->right, rect->bottom), brush->colour);
  return 1;
}

COLORREF GetPixel(HDC handle, int x, int y) {
  auto dc = gdi::DcOf(handle);
  if (!dc) return CLR_INVALID;
  POINT p = gdi::ToDevice(*dc, POINT{x, y});
  // Bounds come from the area, not the surface, so a context on part of a surface cannot read its
  // neighbours' pixels.
  if (p.x < 0 || p.y < 0 || p.x >= dc->area.right - dc->area.left || p.y >= dc->area.bottom - dc->area.top) {
    return CLR_INVALID;
  }
  return dc->surface->GetPixel(dc->area.left + p.x, dc->area.top + p.y);
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF colour) {
  auto dc = gdi::DcOf(handle);
  if (!dc) return CLR_INVALID;
  POINT p = gdi::ToDevice(*dc, POINT{x, y});
  gdi::Painter painter(*dc);
  painter.Pixel(p.x, p.y, colour);
  // Returned even when the point lies outside the area and the clip discards the pixel.
  return colour;
}

BOOL GetTextMetrics(HDC handle, LPTEXTMETRIC metrics) {
  // Measuring needs no surface, so Find is enough here. The answers are in pixels and are not
  // converted through the mapping mode.
  auto dc = gdi::Find<Dc>(handle);
  if (!dc || !metrics) return FALSE;
  *metrics = gdi::MetricsOf(dc->font->logfont);
  return TRUE;
}

BOOL GetTextExtentPoint32(HDC handle, LPCSTR text, int length, LPSIZE size) {
  auto dc = gdi::Find<Dc>(handle);
  if (!dc || !size || length < 0 || (length > 0 && !text)) return FALSE;
  const LOGFONT& font = dc->font->logfont;
  *size = SIZE{gdi::TextWidth(font, std::string_view(text, static_cast<std::size_t>(length))),
               gdi::MetricsOf(font).tmHeight};
  return TRUE;
}

BOOL TextOut(HDC handle, int x, int y, LPCSTR text, int length) {
  auto dc = gdi::DcOf(handle);
  if (!dc || length < 0 || (length > 0 && !text)) return FALSE;
  const LOGFONT& font = dc->font->logfont;
  std::string_view shown(text, static_cast<std::size_t>(length));
  // Only the starting point goes through the mapping; the letters keep their pixel size whatever
  // the extents.
  POINT origin = gdi::ToDevice(*dc, POINT{x, y});
  gdi::Painter painter(*dc);
  if (dc->bk_mode == OPAQUE) {
    // The box uses the same width and height that GetTextExtentPoint32 reports, so opaque text
    // replaces exactly what a caller measured.
    painter.FillDeviceRect(RECT{origin.x, origin.y, origin.x + gdi::TextWidth(font, shown),
                                origin.y + gdi::MetricsOf(font).tmHeight},
                           dc->bk_colour);
  }
  // Must follow the background fill, which leaves its own colour as the source.
  painter.SetColour(dc->text_colour);
  gdi::DrawText(painter.cr(), font, origin.x, origin.y, shown);
  return TRUE;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD operation) {
  auto dst = gdi::DcOf(destination);
  auto src = gdi::DcOf(source);
  if (!dst || !src || operation != SRCCOPY) return FALSE;
  RECT to = gdi::DeviceRect(*dst, x, y, x + width, y + height);
  RECT from = gdi::DeviceRect(*src, source_x, source_y, source_x + width, source_y + height);
  // Only pixels that exist in the source are copied; the rest of the destination stays.
  int from_x = src->area.left + from.left, from_y = src->area.top + from.top;
  // Takes the smaller size of the two, so nothing is stretched: a source 10 pixels wide copied to
  // a destination 20 wide fills only the first 10.
  int w = std::min(to.right - to.left, from.right - from.left);
  int h = std::min(to.bottom - to.top, from.bottom - from.top);
  gdi::Painter painter(*dst);
  cairo_t* cr = painter.cr();
  cairo_rectangle(cr, to.left, to.top, w, h);
  cairo_clip(cr);
  // Where the source surface's own origin falls in the destination. To land source pixel 10 on
  // destination pixel 50, the surface is placed at 40.
  double source_origin_x = to.left - from_x, source_origin_y = to.top - from_y;
  cairo_rectangle(cr, source_origin_x + src->area.left, source_origin_y + src->area.top,
                  src->area.right - src->area.left, src->area.bottom - src->area.top);
  // Clips intersect, so this one narrows the destination rectangle to where the source area has
  // pixels.
  cairo_clip(cr);
  // Replaces destination pixels outright instead of blending them by the source's alpha.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, src->surface->cairo(), source_origin_x, source_origin_y);
  cairo_paint(cr);
  return TRUE;
}
