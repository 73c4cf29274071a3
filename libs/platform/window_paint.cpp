// Painting: the invalid area of each window, WM_PAINT's BeginPaint and
// EndPaint, and updating.

#include <mutex>

#include "libs/platform/error.h"
#include "libs/platform/gdi/dc.h"
#include "libs/platform/gdi/paint_glue.h"
#include "libs/platform/window_state.h"

namespace qx {

// Keeps one invalid rectangle for a window and turns it into WM_PAINT work. Invalidation clips to
// the client area, grows the pending rectangle to the bounding box of old and new, and sets
// paintPending; the owner queue's paintCount moves only when that flag flips, so it counts windows
// and not calls. BeginPaint takes the rectangle and the erase flag and clears both under the
// kernel lock, then creates the context and sends WM_ERASEBKGND with the lock released. EndPaint
// gives the context back.
void InvalidateLocked(Window& w, RECT area, bool erase) {
  const RECT client{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
  if (!IntersectRect(&area, &area, &client)) return;
  if (w.paintPending) {
    UnionRect(&w.updateRect, &w.updateRect, &area);
  } else {
    w.updateRect = area;
    w.paintPending = true;
    ++w.queue->paintCount;
  }
  if (erase) w.erasePending = true;
  w.queue->signal.WakeWaiters();
}

void ClearPaintLocked(Window& w) {
  if (w.paintPending) --w.queue->paintCount;
  w.paintPending = false;
  w.erasePending = false;
  SetRectEmpty(&w.updateRect);
}

void InvalidateTreeLocked(Window& w) {
  InvalidateAllLocked(w);
  for (HWND c : w.children) {
    Window* cw = FindWindowLocked(c);
    // A hidden child ends the descent, so windows below it are not marked either. The window
    // passed in is not tested itself.
    if (cw && (cw->style & WS_VISIBLE)) InvalidateTreeLocked(*cw);
  }
}

void InvalidateAllLocked(Window& w) {
  InvalidateLocked(w, RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}, true);
}

}  // namespace qx

using qx::KernelLock;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect) {
    qx::InvalidateLocked(*w, *rect, erase != 0);
  } else {
    qx::InvalidateLocked(*w, RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top},
                         erase != 0);
  }
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The union equals rect only when rect contains the whole invalid area. With {10,10,50,50}
  // invalid, validating {0,0,30,60} gives the union {0,0,50,60}, which differs, so everything
  // stays invalid.
  RECT covered;
  // The invalid area is kept as one rectangle: it goes when all of it is validated.
  if (!rect || (UnionRect(&covered, rect, &w->updateRect) && EqualRect(&covered, rect)))
    qx::ClearPaintLocked(*w);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  qx::Window* w = qx::FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect) {
    if (w->paintPending) {
      *rect = w->updateRect;
    } else {
      SetRectEmpty(rect);
    }
  }
  return w->paintPending ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool paint = false;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    paint = w->paintPending && qx::IsVisibleLocked(*w);
  }
  // Sent after the lock is released, because the window procedure takes it again in BeginPaint.
  // The pending flag is not cleared here; that is left to BeginPaint or ValidateRect.
  if (paint) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  *paint = PAINTSTRUCT{};
  bool erase = false;
  int width = 0, height = 0;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (w->paintPending) paint->rcPaint = w->updateRect;
    erase = w->erasePending;
    width = w->rect.right - w->rect.left;
    height = w->rect.bottom - w->rect.top;
    // Cleared before the erase message and the drawing, so an invalidation made meanwhile starts a
    // new pending area instead of being lost.
    qx::ClearPaintLocked(*w);
  }
  // The context draws only into the area that was invalid.
  paint->hdc = qx::CreatePaintDC(hwnd, width, height, paint->rcPaint);
  if (erase && paint->hdc) {
    paint->fErase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
  }
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}
