/*
 * Lets drawing code use value types and owning objects in place of raw GDI structures and handles.
 * The point, size and rectangle types derive from the system structures and add no data, so they
 * go wherever GDI expects those. A pen, brush, font or bitmap keeps its handle in a common base,
 * and its create call goes through Attach, which replaces the former handle. The context draws
 * with objects selected into it but does not own them, so an object must outlive its selection.
 */
#pragma once

// The class library's drawing classes over the canvas calls: points, sizes and rectangles,
// the GDI object wrappers and the device context.

#include <memory>

#include "platform/gdi/gdi.h"

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x, int y) : POINT{x, y} {}
  // Implicit on purpose of use: a POINT filled by a system call can be returned directly as a
  // CPoint.
  CPoint(POINT p) : POINT(p) {}
  bool operator==(const CPoint& other) const { return x == other.x && y == other.y; }
  CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
  CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
};

class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int cx, int cy) : SIZE{cx, cy} {}
  CSize(SIZE s) : SIZE(s) {}
  bool operator==(const CSize& other) const { return cx == other.cx && cy == other.cy; }
};

// The constructors store the edges as given, without ordering them, so Width and Height can be
// negative until NormalizeRect is called.
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}
  CRect(POINT top_left, SIZE size) : RECT{top_left.x, top_left.y, top_left.x + size.cx, top_left.y + size.cy} {}

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // An inverted rectangle counts as empty too: left 30 and right 10 give a width of -20. After
  // NormalizeRect the same edges give 20.
  bool IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
  // Right and bottom are outside, as everywhere on the system.
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void OffsetRect(int dx, int dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  void NormalizeRect();
  bool operator==(const CRect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
  // Lets a rectangle be passed to a system call without taking its address; a const one converts
  // only to the read-only pointer.
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};

// Owns a GDI handle and deletes it when destroyed, unless the handle was detached.
class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // Takes over the duty to delete the handle. Null is refused and the present object kept, so a
  // failed create call does not lose the old one.
  bool Attach(HGDIOBJ object);
  // Passes the handle, and the duty to delete it, to the caller.
  HGDIOBJ Detach();
  // False when there was nothing to delete or GDI refused; the object is empty afterwards in
  // either case.
  bool DeleteObject();
  operator bool() const { return m_hObject != nullptr; }

  HGDIOBJ m_hObject = nullptr;
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  // A constructor returns no result, so test the object itself: it converts to false when creation
  // failed.
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  bool CreatePen(int style, int width, COLORREF colour) { return Attach(::CreatePen(style, width, colour)); }
  operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  bool CreateSolidBrush(COLORREF colour) { return Attach(::CreateSolidBrush(colour)); }
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CFont : public CGdiObject {
 public:
  bool CreateFontIndirect(const LOGFONT* font) { return Attach(::CreateFontIndirect(font)); }
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CDC;

class CBitmap : public CGdiObject {
 public:
  // The bitmap takes its colour format from dc. Pass a screen or window context, since a fresh
  // memory context has a monochrome bitmap selected and would yield another monochrome one.
  bool CreateCompatibleBitmap(CDC* dc, int width, int height);
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

// A device context. A context that this object created (CreateCompatibleDC) is deleted with
// it; an attached one is left to its owner.
class CDC {
 public:
  CDC() = default;
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  bool Attach(HDC dc);
  // Drops the ownership mark as well, so a context created here becomes the caller's to delete.
  HDC Detach();
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  bool CreateCompatibleDC(CDC* dc);
  bool DeleteDC();

  // The previous object's handle; select it back before the object goes away.
  HGDIOBJ SelectObject(CGdiObject* object) { return ::SelectObject(m_hDC, object->GetSafeHandle()); }
  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  // Stock objects belong to the system and need no deletion.
  HGDIOBJ SelectStockObject(int index) { return ::SelectObject(m_hDC, ::GetStockObject(index)); }

  COLORREF SetTextColor(COLORREF colour) { return ::SetTextColor(m_hDC, colour); }
  COLORREF SetBkColor(COLORREF colour) { return ::SetBkColor(m_hDC, colour); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }

  int SetMapMode(int mode) { return ::SetMapMode(m_hDC, mode); }
  CPoint SetWindowOrg(int x, int y);
  // Extents take effect only in the isotropic and anisotropic mapping modes, so call SetMapMode
  // first.
  CSize SetWindowExt(int x, int y);
  CPoint SetViewportOrg(int x, int y);
  CSize SetViewportExt(int x, int y);
  void LPtoDP(LPPOINT points, int count = 1) const { ::LPtoDP(m_hDC, points, count); }
  // A RECT is laid out as two consecutive points, top left and bottom right, hence the count of 2.
  // If the mapping flips an axis the edges come back swapped, and NormalizeRect puts them in
  // order.
  void LPtoDP(LPRECT rect) const { ::LPtoDP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }
  void DPtoLP(LPPOINT points, int count = 1) const { ::DPtoLP(m_hDC, points, count); }
  void DPtoLP(LPRECT rect) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }

  CPoint MoveTo(int x, int y);
  bool LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  bool Polyline(const POINT* points, int count) { return ::Polyline(m_hDC, points, count); }
  bool Polygon(const POINT* points, int count) { return ::Polygon(m_hDC, points, count); }
  bool Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
  bool Rectangle(LPCRECT r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
  // The brush is dereferenced, so it must not be null.
  void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, *brush); }
  void FillSolidRect(LPCRECT rect, COLORREF colour);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  COLORREF SetPixel(int x, int y, COLORREF colour) { return ::SetPixel(m_hDC, x, y, colour); }

  bool TextOut(int x, int y, const char* text, int length) { return ::TextOut(m_hDC, x, y, text, length); }
  CSize GetTextExtent(const char* text, int length) const;
  bool GetTextMetrics(LPTEXTMETRIC metrics) const { return ::GetTextMetrics(m_hDC, metrics); }

  // Source and target share one width and height, so nothing is scaled.
  bool BitBlt(int x, int y, int width, int height, CDC* source, int source_x, int source_y, DWORD operation) {
    return ::BitBlt(m_hDC, x, y, width, height, source->m_hDC, source_x, source_y, operation);
  }

  HDC m_hDC = nullptr;

 private:
  // True only for a context made by CreateCompatibleDC; it decides whether DeleteDC destroys the
  // handle or merely lets go of it.
  bool owned_ = false;
};
