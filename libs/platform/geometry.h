#pragma once
// Points, sizes and rectangles, with the rectangle helpers windows and
// painting use. Rectangles are half-open: right and bottom lie outside.

#include "libs/platform/types.h"

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

inline BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
inline BOOL SetRectEmpty(RECT* r) {
  return SetRect(r, 0, 0, 0, 0);
}
inline BOOL CopyRect(RECT* dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}
inline BOOL IsRectEmpty(const RECT* r) {
  return !r || r->right <= r->left || r->bottom <= r->top;
}
inline BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
inline BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
inline BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
inline BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
// Empty result (and FALSE) when the rectangles do not overlap. `dst` may
// be one of the inputs.
inline BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  const RECT x = *a, y = *b;
  RECT r{x.left > y.left ? x.left : y.left, x.top > y.top ? x.top : y.top,
         x.right < y.right ? x.right : y.right, x.bottom < y.bottom ? x.bottom : y.bottom};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dst);
    return FALSE;
  }
  *dst = r;
  return TRUE;
}
// The smallest rectangle holding both; empty inputs are ignored. `dst` may
// be one of the inputs.
inline BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  const RECT x = *a, y = *b;
  const bool xEmpty = IsRectEmpty(&x), yEmpty = IsRectEmpty(&y);
  if (xEmpty && yEmpty) {
    SetRectEmpty(dst);
    return FALSE;
  }
  if (xEmpty || yEmpty) {
    *dst = xEmpty ? y : x;
    return TRUE;
  }
  *dst = RECT{x.left < y.left ? x.left : y.left, x.top < y.top ? x.top : y.top,
              x.right > y.right ? x.right : y.right, x.bottom > y.bottom ? x.bottom : y.bottom};
  return TRUE;
}
