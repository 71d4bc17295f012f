/*
 * Rectangle arithmetic on plain records, with no state kept between calls. The right and bottom
 * edges lie outside the rectangle, so widths are right minus left and neighbours can share an
 * edge. A null pointer gives FALSE, except that IsRectEmpty counts null as empty.
 */
#include "platform/gdi/geometry.h"

#include <algorithm>

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (rect == nullptr) return FALSE;
  *rect = {left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL IsRectEmpty(LPCRECT rect) {
  return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL PtInRect(LPCRECT rect, POINT point) {
  return rect != nullptr && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
         point.y < rect->bottom;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

// Negative amounts shrink, and nothing stops the edges crossing: 0..10 inflated by -6 becomes
// 6..4, which IsRectEmpty calls empty.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL IntersectRect(LPRECT out, LPCRECT a, LPCRECT b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  // Built apart from out, so out may be a or b. Spans 0..10 and 10..20 give 10..10, which is
  // empty.
  RECT result{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
              std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&result)) {
    SetRectEmpty(out);
    return FALSE;
  }
  *out = result;
  return TRUE;
}

BOOL UnionRect(LPRECT out, LPCRECT a, LPCRECT b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  // An empty operand must not stretch the union towards its coordinates. When both are empty, out
  // receives b and the result is FALSE.
  if (IsRectEmpty(a)) return CopyRect(out, b) && !IsRectEmpty(b);
  if (IsRectEmpty(b)) return CopyRect(out, a);
  *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
  return TRUE;
}

BOOL EqualRect(LPCRECT a, LPCRECT b) {
  return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top && a->right == b->right &&
         a->bottom == b->bottom;
}

BOOL CopyRect(LPRECT out, LPCRECT in) {
  if (out == nullptr || in == nullptr) return FALSE;
  *out = *in;
  return TRUE;
}
