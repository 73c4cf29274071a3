/*
 * Works out where a split region's two children and the bar between them go, from plain numbers
 * and with no state kept between calls. LayoutSplit swaps the axes of a side-by-side split, lets
 * one stacked routine place everything and swaps the results back; FirstExtent settles the first
 * child's share on the way. A drag runs in the other direction: DraggedFirstExtent bounds the new
 * pixel extent, and ApplyDraggedExtent writes it into the shares that the next layout reads.
 */
#include "modules/diagram/layout/region_split.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDragClamp = 0.15;

// Pixels as an int, truncated toward zero; sizes a layout file may give
// beyond any screen (or not numbers at all) are held to a bound first.
int ToPixels(double value) {
  constexpr double kBound = 1 << 24;
  // The bound below cannot catch a NaN, whose comparisons are all false, and casting one to int is
  // undefined.
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, -kBound, kBound));
}

// Shares in pixels of the extent: F from (s1, s2) as the first child's size
// and the second's.
int ExtentFrom(int extent, double s1, double s2) {
  // The first child's size decides when it is not 0; otherwise it gets what the second leaves. Of
  // 600 pixels, s1 = 0 with s2 = 0.25 gives 450, and with s2 = 100 gives 500.
  if (IsFractionShare(s1) || IsFractionShare(s2)) {
    return ToPixels(s1 != 0 ? extent * s1 : extent * (1 - s2));
  }
  return ToPixels(s1 != 0 ? s1 : extent - s2);
}

RegionBox Box(int x, int y, int w, int h) {
  return {x, y, std::max(w, 0), std::max(h, 0)};
}

// A stacked split's layout; side-by-side splits are laid out as stacked ones
// with the axes swapped.
SplitOutput LayoutStacked(const SplitInput& in, char hideFirst, char hideSecond) {
  const int x = in.box.x;
  const int y = in.box.y;
  const int w = in.box.w;
  const int h = in.box.h;
  const char b = in.barState;
  const char d = in.hiddenSide;
  const int hb = in.backgroundThickness;
  SplitOutput out;
  // A merged first child is tested before a merged second one, so it wins when both are set.
  if (!in.firstMerged && d != hideSecond) {
    if (in.secondMerged || d == hideFirst) {
      if (b != 'N') {
        out.first = Box(x, y, w, 0);
        out.bar = {x, y, x + w, y + hb};
        out.second = Box(x, y + hb, w, h - hb);
      } else {
        out.first = Box(x, y, w, 0);
        out.second = Box(x, y, w, h);
      }
      return out;
    }
    const int f = FirstExtent(h, in.first, in.second);
    out.first = Box(x, y, w, f);
    // Without a bar the children touch, and imageSet stays false.
    if (b == 'X') {
      out.second = Box(x, y + f, w, h - f);
      return out;
    }
    out.imageSet = true;
    out.image = b == 'N' ? BarImage::Separator : BarImage::Background;
    const int hi = b == 'N' ? in.separatorThickness : hb;
    out.bar = {x, y + f, x + w, y + f + hi};
    out.second = Box(x, y + f + hi, w, h - f - hi);
    return out;
  }
  if (b == 'N') {
    out.first = Box(x, y, w, h);
    out.second = Box(x, y + h, w, 0);
  } else {
    out.first = Box(x, y, w, h - hb);
    out.bar = {x, y + h - hb, x + w, y + h};
    out.second = Box(x, y + h, w, 0);
  }
  return out;
}

RegionBox Swap(const RegionBox& b) {
  return {b.y, b.x, b.h, b.w};
}
RECT Swap(const RECT& r) {
  return {r.top, r.left, r.bottom, r.right};
}

}  // namespace

bool IsFractionShare(double value) {
  return value > 0 && value < 1;
}

int FirstExtent(int extent, const SplitShare& first, const SplitShare& second) {
  int f = ExtentFrom(extent, first.size, second.size);
  // The second child's maximum is a minimum for the first, and the reverse: of 600 pixels, a
  // second.minSize of 400 holds the first to 200.
  const int minimum =
      first.minSize > 0 || second.maxSize > 0 ? ExtentFrom(extent, first.minSize, second.maxSize) : 0;
  const int maximum =
      first.maxSize > 0 || second.minSize > 0 ? ExtentFrom(extent, first.maxSize, second.minSize) : extent;
  f = std::max(f, minimum);
  // Applied last, so the maximum wins where the two limits conflict.
  f = std::min(f, maximum);
  // With no sizes given, ExtentFrom returns the whole extent; that turns into 0 here, and the
  // second child gets the room.
  if (f >= extent) f = first.size > 0 ? extent : 0;
  return f;
}

SplitOutput LayoutSplit(const SplitInput& in) {
  if (in.box.w <= 0 || in.box.h <= 0) {
    SplitOutput out;
    out.first = {in.box.x, in.box.y, 0, 0};
    out.second = {in.box.x, in.box.y, 0, 0};
    return out;
  }
  if (in.direction == 'T') return LayoutStacked(in, 'T', 'B');
  SplitInput swapped = in;
  // A box (0, 23, 800, 577) becomes (23, 0, 577, 800), so that its width of 800 is what gets
  // split.
  swapped.box = Swap(in.box);
  SplitOutput out = LayoutStacked(swapped, 'L', 'R');
  out.first = Swap(out.first);
  out.second = Swap(out.second);
  if (!IsRectEmpty(&out.bar)) out.bar = Swap(out.bar);
  return out;
}

int DraggedFirstExtent(int extent, int barStart, int offset) {
  const int low = static_cast<int>(extent * kDragClamp);
  const int high = extent - low;
  // A negative extent would put high below low, which std::clamp does not allow.
  return std::clamp(barStart + offset, low, std::max(low, high));
}

void ApplyDraggedExtent(int extent, int firstExtent, int separatorThickness, SplitShare& first,
                        SplitShare& second) {
  if (extent <= 0) return;
  if (first.size != 0) {
    // The share keeps its unit: 300 of 600 is stored as 0.5 for a fraction, as 300 for pixels.
    first.size = IsFractionShare(first.size) ? static_cast<double>(firstExtent) / extent : firstExtent;
    return;
  }
  const int rest = extent - separatorThickness - firstExtent;
  second.size = IsFractionShare(second.size) ? static_cast<double>(rest) / extent : rest;
}

void FlipClickHide(bool stacked, char& barState, char& hiddenSide) {
  const char low = stacked ? 'T' : 'L';
  const char high = stacked ? 'B' : 'R';
  // Two clicks come back to the start: 'T' with 'N' gives 'B' with 'T' hidden, then 'T' with 'N'
  // again.
  if (barState == low) {
    hiddenSide = hiddenSide == 'N' ? low : hiddenSide == high ? 'N' : hiddenSide;
    barState = high;
  } else if (barState == high) {
    hiddenSide = hiddenSide == 'N' ? high : hiddenSide == low ? 'N' : hiddenSide;
    barState = low;
  }
}

StateImage ImageForBarState(char barState) {
  if (barState == 'T' || barState == 'B') return StateImage::Horizontal;
  if (barState == 'L' || barState == 'R') return StateImage::Vertical;
  return StateImage::None;
}

LayerTabPlacement PlaceLayerTabBar(int position, int tabSize, const RegionBox& layer) {
  const int x = layer.x;
  const int y = layer.y;
  const int w = layer.w;
  const int h = layer.h;
  const int s = tabSize;
  switch (position) {
    case 1:
    case 5:
      return {{x, y, x + w, y + s}, Box(x, y + s + 1, w, h - s - 1)};
    case 2:
      return {{x, y + h - s, x + w, y + h}, Box(x, y, w, h - s - 1)};
    case 3:
      return {{x, y, x + s, y + h}, Box(x + s, y, w - s, h)};
    case 4:
      return {{x + w - s, y, x + w, y + h}, Box(x, y, w - s - 1, h)};
    default:
      return {{}, layer};
  }
}
