// The "msctls_progress32" class.

#include "libs/platform/controls/progress_bar.h"

#include <algorithm>

#include "libs/platform/controls/control_support.h"
#include "libs/platform/dialog.h"
#include "libs/platform/system_classes.h"

namespace qx {

namespace {

using controls::StateOf;

// Draws a bar whose filled part is the position's share of the range. The PBM_ messages edit the
// range, position, step and colours, and repaint when the picture may differ. Position changes
// pass through Clamp, so the position stays within the range that painting scales by.
struct ProgressState : controls::ControlState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  COLORREF bar = CLR_DEFAULT;
  COLORREF background = CLR_DEFAULT;
};

// Orders the two ends first, because std::clamp needs its lower bound not above the upper one and
// a caller may set a reversed range.
int Clamp(const ProgressState& s, int value) {
  return std::clamp(value, std::min(s.low, s.high), std::max(s.low, s.high));
}

// Returns the previous position.
int SetPos(HWND hwnd, ProgressState& s, int value) {
  const int previous = s.pos;
  s.pos = Clamp(s, value);
  if (s.pos != previous) InvalidateRect(hwnd, nullptr, TRUE);
  return previous;
}

void Paint(HWND hwnd, const ProgressState& s) {
  controls::PaintScope paint(hwnd, nullptr);
  HDC dc = paint.dc();
  if (!dc) return;
  const RECT& client = paint.client();
  controls::FillSolid(dc, client, s.background == CLR_DEFAULT ? GetSysColor(COLOR_3DFACE) : s.background);
  controls::DrawEdge3d(dc, client, false);
  const int span = s.high - s.low;
  // An empty or reversed range shows just the background and edge, and the division by `span`
  // below is never by zero.
  if (span <= 0) return;
  RECT inner{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
  // Widened so that multiplying a large 32-bit range by the pixel length does not overflow.
  // Position 50 of 0 to 100 in 198 pixels fills 50 * 198 / 100 = 99.
  const int64_t done = static_cast<int64_t>(s.pos - s.low);
  RECT filled = inner;
  if (GetWindowLongA(hwnd, GWL_STYLE) & static_cast<LONG>(PBS_VERTICAL)) {
    // A vertical bar grows upward from the bottom.
    filled.top = inner.bottom - static_cast<LONG>(done * (inner.bottom - inner.top) / span);
  } else {
    filled.right = inner.left + static_cast<LONG>(done * (inner.right - inner.left) / span);
  }
  if (!IsRectEmpty(&filled)) {
    controls::FillSolid(dc, filled, s.bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : s.bar);
  }
}

// No font, dialog code, enabling or focus of its own.
constexpr controls::CommonMessages<ProgressState> kCommon{};

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto answer = controls::HandleCommon(hwnd, message, wParam, lParam, kCommon)) return *answer;
  ProgressState* s = StateOf<ProgressState>(hwnd);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // Taken before the range is overwritten. It holds 16 bits for either end, so wider limits
      // are cut; PBM_GETRANGE gives them in full.
      const LRESULT previous = MAKELRESULT(s->low, s->high);
      if (message == PBM_SETRANGE) {
        s->low = static_cast<WORD>(LOWORD(lParam));
        s->high = static_cast<WORD>(HIWORD(lParam));
      } else {
        s->low = static_cast<int>(wParam);
        s->high = static_cast<int>(lParam);
      }
      // A position outside the new range moves to its nearest end: 80 becomes 50 when the range
      // becomes 0 to 50.
      s->pos = Clamp(*s, s->pos);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case PBM_GETRANGE:
      if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = PBRANGE{s->low, s->high};
      return wParam ? s->low : s->high;
    case PBM_SETPOS:
      return SetPos(hwnd, *s, static_cast<int>(wParam));
    case PBM_DELTAPOS:
      return SetPos(hwnd, *s, s->pos + static_cast<int>(wParam));
    case PBM_GETPOS:
      return s->pos;
    case PBM_SETSTEP: {
      const int previous = s->step;
      s->step = static_cast<int>(wParam);
      return previous;
    }
    case PBM_STEPIT: {
      const int low = std::min(s->low, s->high), high = std::max(s->low, s->high);
      int next = s->pos + s->step;
      // Passing the high end wraps and keeps the excess: in 0 to 100, 95 plus 10 gives 5. Landing
      // exactly on 100 stays there, so a full bar can show. The second test avoids a modulus by
      // zero.
      if (next > high && high > low) next = (next - low) % (high - low) + low;
      // A negative step past the low end restarts from the high end.
      if (next < low) next = high;
      return SetPos(hwnd, *s, next);
    }
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      // CLR_DEFAULT is stored as it is and resolved when painting, so it follows the current
      // system colour.
      COLORREF& color = message == PBM_SETBARCOLOR ? s->bar : s->background;
      const COLORREF previous = color;
      color = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(previous);
    }
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterProgressBarClass() {
  // The filled length depends on the client size, so any resize must repaint the whole bar.
  controls::RegisterControlClass(PROGRESS_CLASS, &ProgressProc, CS_HREDRAW | CS_VREDRAW);
}

}  // namespace qx
