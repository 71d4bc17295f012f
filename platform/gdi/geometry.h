#pragma once

// The rectangle, point and size records that windows, messages and drawing share. Their
// layouts are the 32-bit system's, so a record handed through a message keeps its size.

#include "platform/core/win_types.h"

struct POINT {
  LONG x;
  LONG y;
};
static_assert(sizeof(POINT) == 8);
using LPPOINT = POINT*;

struct SIZE {
  LONG cx;
  LONG cy;
};
static_assert(sizeof(SIZE) == 8);
using LPSIZE = SIZE*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
static_assert(sizeof(RECT) == 16);
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// A point packed into a message's 32-bit parameter: x in the low word, y in the high word.
struct POINTS {
  SHORT x;
  SHORT y;
};
static_assert(sizeof(POINTS) == 4);

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT rect);
BOOL IsRectEmpty(LPCRECT rect);
BOOL PtInRect(LPCRECT rect, POINT point);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
BOOL InflateRect(LPRECT rect, int dx, int dy);
BOOL IntersectRect(LPRECT out, LPCRECT a, LPCRECT b);
BOOL UnionRect(LPRECT out, LPCRECT a, LPCRECT b);
BOOL EqualRect(LPCRECT a, LPCRECT b);
BOOL CopyRect(LPRECT out, LPCRECT in);
