#pragma once
// The arithmetic of a split region: how its extent is shared between its
// two children and the separator bar, where a drag leaves the bar, how a
// click on a click-hide bar flips what is hidden, and how a layout's tab bar
// takes its side of the layer. Pure functions over plain values, so that the
// region tree only applies their results.
//
// Rectangles given as (x, y, w, h) are a region's origin and size; RECTs are
// edges. Sizes, minima and maxima are shares of the parent along the split:
// a value strictly between 0 and 1 is a fraction, any other a number of
// pixels, 0 "the rest" (or no limit).

#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

struct RegionBox {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const RegionBox&) const = default;
};

struct SplitShare {
  double size = 0;
  double minSize = 0;
  double maxSize = 0;
};

bool IsFractionShare(double value);

// The first child's extent along a split of extent E.
int FirstExtent(int extent, const SplitShare& first, const SplitShare& second);

// Which bar image a split shows.
enum class BarImage { None, Separator, Background };

struct SplitInput {
  char direction = 'T';  // 'T' stacked, 'L' side by side (the first child's letter)
  RegionBox box;
  SplitShare first;
  SplitShare second;
  bool firstMerged = false;  // the child holds the merged diagram
  bool secondMerged = false;
  char barState = 'N';          // 'N' plain, 'X' no bar, or the click-hide letter
  char hiddenSide = 'N';        // 'N' or the side now hidden
  int backgroundThickness = 0;  // the background image's height (stacked) or width
  int separatorThickness = 0;   // the separator image's height (stacked) or width
};

struct SplitOutput {
  RegionBox first;
  RegionBox second;
  RECT bar{};                       // empty when there is no bar
  BarImage image = BarImage::None;  // the image chosen for the bar, when the layout sets one
  bool imageSet = false;
};

// Lays out a split whose region is not empty; an empty region gives both
// children a size of 0 and no bar.
SplitOutput LayoutSplit(const SplitInput& in);

// Where a drag of `offset` pixels leaves the bar: the new first extent G,
// kept at least 15% of the extent away from either edge (`barStart` is the
// bar's offset from the node's edge before the drag).
int DraggedFirstExtent(int extent, int barStart, int offset);
// Stores a dragged first extent into the shares: the first child's size
// when it has one, else the second's (what is left after the separator).
void ApplyDraggedExtent(int extent, int firstExtent, int separatorThickness, SplitShare& first,
                        SplitShare& second);

// A click on a click-hide bar: the new bar state and hidden side. `stacked`
// picks 'T'/'B' or 'L'/'R'; other states are left as they are.
void FlipClickHide(bool stacked, char& barState, char& hiddenSide);
// The bar image that follows a bar state: the horizontal background for
// 'T' and 'B', the vertical one for 'L' and 'R', none otherwise.
enum class StateImage { None, Horizontal, Vertical };
StateImage ImageForBarState(char barState);

// A layout tab bar at `position` (1 top, 2 bottom, 3 left, 4 right, 5 laid
// out as top) of size S in the layer (x, y, w, h): the bar's rectangle and
// the regions' box. Any other position gives an empty bar and the whole box.
struct LayerTabPlacement {
  RECT bar{};
  RegionBox regions;
};
LayerTabPlacement PlaceLayerTabBar(int position, int tabSize, const RegionBox& layer);
