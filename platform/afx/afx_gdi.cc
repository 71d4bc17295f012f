/*
 * Carries out the handle ownership of the drawing classes and the context calls that pass a
 * structure to GDI. Taking over a new handle first gives up the old one, so an object holds at
 * most one. The context also records whether it created its handle, and DeleteDC destroys only
 * such a handle.
 */
#include "platform/afx/afx_gdi.h"

#include <utility>

void CRect::NormalizeRect() {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
}

bool CGdiObject::Attach(HGDIOBJ object) {
  if (!object) return false;
  DeleteObject();
  m_hObject = object;
  return true;
}

HGDIOBJ CGdiObject::Detach() { return std::exchange(m_hObject, nullptr); }

bool CGdiObject::DeleteObject() {
  if (!m_hObject) return false;
  // The member is cleared before the call, so even a refused deletion leaves the object empty.
  return ::DeleteObject(std::exchange(m_hObject, nullptr)) != FALSE;
}

bool CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc->GetSafeHdc(), width, height));
}

CDC::~CDC() { DeleteDC(); }

bool CDC::Attach(HDC dc) {
  if (!dc) return false;
  DeleteDC();
  m_hDC = dc;
  owned_ = false;
  return true;
}

HDC CDC::Detach() {
  owned_ = false;
  return std::exchange(m_hDC, nullptr);
}

bool CDC::CreateCompatibleDC(CDC* dc) {
  // The new context is made before the old one goes, so a failure changes nothing and dc may be
  // this very object. A null dc asks for one compatible with the screen.
  HDC created = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  if (!created) return false;
  DeleteDC();
  m_hDC = created;
  owned_ = true;
  return true;
}

bool CDC::DeleteDC() {
  if (!m_hDC) return false;
  HDC dc = std::exchange(m_hDC, nullptr);
  bool owned = std::exchange(owned_, false);
  // An attached context is only forgotten, which counts as success.
  return owned ? ::DeleteDC(dc) != FALSE : true;
}

CPoint CDC::SetWindowOrg(int x, int y) {
  POINT previous{};
  ::SetWindowOrgEx(m_hDC, x, y, &previous);
  return previous;
}

CSize CDC::SetWindowExt(int x, int y) {
  SIZE previous{};
  ::SetWindowExtEx(m_hDC, x, y, &previous);
  return previous;
}

CPoint CDC::SetViewportOrg(int x, int y) {
  POINT previous{};
  ::SetViewportOrgEx(m_hDC, x, y, &previous);
  return previous;
}

CSize CDC::SetViewportExt(int x, int y) {
  SIZE previous{};
  ::SetViewportExtEx(m_hDC, x, y, &previous);
  return previous;
}

CPoint CDC::MoveTo(int x, int y) {
  POINT previous{};
  ::MoveToEx(m_hDC, x, y, &previous);
  return previous;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(m_hDC, rect, brush);
  ::DeleteObject(brush);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
  // An x of 10 and a cx of 5 give a right edge of 15, which is not itself filled.
  RECT rect{x, y, x + cx, y + cy};
  FillSolidRect(&rect, colour);
}

CSize CDC::GetTextExtent(const char* text, int length) const {
  SIZE size{};
  ::GetTextExtentPoint32(m_hDC, text, length, &size);
  return size;
}
