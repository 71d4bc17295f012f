#pragma once

// The drawing calls that window and page code makes: device contexts over a surface, pens,
// brushes, fonts and bitmaps behind handles, the mapping modes and the drawing primitives.
// Everything belongs to the user-interface thread that made it.

#include <cstddef>
#include <memory>

#include "platform/gdi/gdi_types.h"
#include "platform/gdi/surface.h"

namespace velarion::gdi {

// A device context that draws on `surface` with its device origin at the top-left corner of
// `area` (in surface pixels) and everything clipped to `area`. The window system makes its
// window and paint contexts this way over a window's surface; DeleteDC releases it.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, const RECT& area);
// The surface a context draws on (a memory context's selected bitmap), or null.
std::shared_ptr<Surface> SurfaceOfDC(HDC dc);
// The surface behind a bitmap handle, or null.
std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP bitmap);
// A bitmap handle over an existing surface (a bitmap read from a resource).
HBITMAP CreateBitmapFromSurface(std::shared_ptr<Surface> surface);
// The number of live GDI handles, so tests can see that drawing code frees what it makes.
std::size_t LiveObjectCount();
// A test's fault: the next `successes` pens are made, every one after them fails (null) until
// the switch is set again; a negative count makes every pen again.
void FailPensAfter(int successes);

}  // namespace velarion::gdi

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
BOOL GetBitmapDimensionEx(HBITMAP bitmap, LPSIZE size);

HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
HFONT CreateFontIndirect(const LOGFONT* font);
HGDIOBJ GetStockObject(int object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
inline constexpr UINT OBJ_PEN = 1;
inline constexpr UINT OBJ_BRUSH = 2;
inline constexpr UINT OBJ_FONT = 6;
inline constexpr UINT OBJ_BITMAP = 7;
// The LOGFONT of a font (the only kind answered); the bytes written, 0 otherwise.
int GetObject(HGDIOBJ object, int size, LPVOID out);
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
BOOL DeleteObject(HGDIOBJ object);

COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL LPtoDP(HDC dc, LPPOINT points, int count);
BOOL DPtoLP(HDC dc, LPPOINT points, int count);

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);

BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int length);
BOOL GetTextExtentPoint32(HDC dc, LPCSTR text, int length, LPSIZE size);
BOOL GetTextMetrics(HDC dc, LPTEXTMETRIC metrics);

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD operation);
