// Split arithmetic: shares, bars and hidden sides, drags, click-hide flips
// and the layout tab bar's place, as tables of window sizes and splits.

#include "modules/diagram/layout/region_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// Lets gtest print a box in a failed comparison, as in "(10,20 200x30)". It stands outside the
// unnamed namespace because gtest finds it by the namespace of its argument.
std::ostream& operator<<(std::ostream& out, const RegionBox& b) {
  return out << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << ")";
}

namespace {

// RECT is a plain platform struct without an equality operator, so EXPECT_EQ can't compare two of
// them directly.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Prints the four edges, unlike the box printer above, which gives a corner and a size. The box
// (10,20 200x30) covers the same area as {10,20,210,50}.
std::string Text(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// A set first size decides, as a fraction or as pixels: 0.3 of 1000 and 300 both give 300. Only
// when it is 0 does the second's size count, and the first gets the rest, 1000 - 200 = 800.
TEST(SplitArithmetic, FirstExtentFromSharesAndLimits) {
  struct Case {
    int extent;
    SplitShare first;
    SplitShare second;
    int expected;
  };
  // Each share lists size, minimum and maximum, and a limit of 0 means no limit. The row with
  // extent 3 fixes the order of rounding: 3 - 1.5 = 1.5 is cut to 1, while cutting the second's
  // 1.5 first would have left 2.
  const Case cases[] = {
      {1000, {0.3}, {0}, 300},
      {1000, {300}, {0}, 300},
      {1000, {0}, {200}, 800},
      {1000, {0}, {0.25}, 750},
      {1000, {1200}, {0}, 1000},  // more than the window: all of it
      {1000, {0}, {1200}, 0},     // the second wants more than all: the first gets none
      {1000, {0}, {0}, 0},        // neither says: the second takes everything
      {1000, {1000}, {0}, 1000},
      {999, {0.5}, {0}, 499},  // truncated toward zero
      {1000, {0.1, 0.2}, {0}, 200},
      {1000, {0.9, 0, 0.6}, {0}, 600},
      {1000, {100, 250}, {0}, 250},
      {1000, {900}, {0, 300}, 700},      // the second's minimum caps the first
      {1000, {100}, {0, 0, 600}, 400},   // the second's maximum raises the first
      {1000, {0.5}, {0, 0, 0.2}, 800},   // fractions of limits too
      {1000, {0.5}, {0, 0, 1200}, 500},  // a limit beyond the window does not bind
      // 1-pixel and 0-size windows.
      {1, {0.5}, {0}, 0},
      {1, {1}, {0}, 1},
      {1, {0}, {1}, 0},
      {1, {0}, {0}, 0},
      {0, {0.3}, {0}, 0},
      {0, {300}, {0}, 0},
      {2, {0.5}, {0}, 1},
      {3, {0}, {0.5}, 1},
      // Sizes a layout file may hold: negative, huge, not numbers.
      {1000, {-50}, {0}, 0},
      {1000, {0}, {-50}, 0},
      {1000, {1e308}, {0}, 1000},
      {1000, {0}, {1e308}, 0},
      {1000, {-1e308}, {0}, 0},
      {1000, {NAN}, {0}, 0},
      {1000, {0}, {INFINITY}, 0},
      {1000, {0.5, 0, NAN}, {0}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "E=" << c.extent << " first " << c.first.size << "/" << c.first.minSize
                                    << "/" << c.first.maxSize << " second " << c.second.size << "/"
                                    << c.second.minSize << "/" << c.second.maxSize);
    EXPECT_EQ(FirstExtent(c.extent, c.first, c.second), c.expected);
  }
}

// Horizontal background 8 pixels, separator 4.
SplitInput Stacked(int w, int h, double firstSize, char barState = 'N', char hidden = 'N') {
  SplitInput in;
  in.direction = 'T';
  // The origin is neither zero nor the same in x and y, so a result that forgets the offset or
  // swaps the axes fails.
  in.box = {10, 20, w, h};
  // Just the first side gets a size. The second keeps its default and takes what remains after the
  // first and the bar.
  in.first.size = firstSize;
  in.barState = barState;
  in.hiddenSide = hidden;
  in.backgroundThickness = 8;
  in.separatorThickness = 4;
  return in;
}

// Changes nothing but the direction, so the width is shared instead of the height and the 8 and 4
// pixels become the bar's width.
SplitInput SideBySide(int w, int h, double firstSize, char barState = 'N', char hidden = 'N') {
  SplitInput in = Stacked(w, h, firstSize, barState, hidden);
  in.direction = 'L';
  return in;
}

// In the plain row 0.3 of 100 gives the first child y 20 to 50, the separator takes 50 to 54, and
// the second gets 54 to 120, which is 66 pixels. A click-hide state swaps the 4-pixel separator
// for the 8-pixel background, and 'X' leaves no bar at all.
TEST(SplitArithmetic, LaysOutChildrenAndBarByStateAndHiddenSide) {
  // The children are given as corner and size, the bar as edges. A bar ending at 210 therefore
  // matches a box that starts at 10 and is 200 wide.
  struct Case {
    const char* what;
    SplitInput in;
    RegionBox first;
    RegionBox second;
    RECT bar;
    BarImage image;
  };
  // A merged side takes the whole box and the other shrinks to nothing at its edge. With a
  // click-hide state the bar stays and costs 8 pixels, so the second child of mergedSecond gets 92
  // of the 100.
  SplitInput mergedFirst = Stacked(200, 100, 0.3);
  mergedFirst.firstMerged = true;
  SplitInput mergedSecond = Stacked(200, 100, 0.3, 'B');
  mergedSecond.secondMerged = true;
  SplitInput mergedSecondPlain = Stacked(200, 100, 0.3);
  mergedSecondPlain.secondMerged = true;
  SplitInput mergedFirstBar = SideBySide(200, 100, 0.3, 'L');
  mergedFirstBar.firstMerged = true;
  // A bar keeps its full thickness even where it doesn't fit: in the row 1 pixel high it runs from
  // 20 to 24, outside the box. An extent of zero or less on either axis gives two empty children
  // at the origin and no bar.
  const Case cases[] = {
      {"plain separator",
       Stacked(200, 100, 0.3),
       {10, 20, 200, 30},
       {10, 54, 200, 66},
       {10, 50, 210, 54},
       BarImage::Separator},
      {"click-hide bar",
       Stacked(200, 100, 0.3, 'B'),
       {10, 20, 200, 30},
       {10, 58, 200, 62},
       {10, 50, 210, 58},
       BarImage::Background},
      {"no bar", Stacked(200, 100, 0.3, 'X'), {10, 20, 200, 30}, {10, 50, 200, 70}, {}, BarImage::None},
      {"top hidden",
       Stacked(200, 100, 0.3, 'B', 'T'),
       {10, 20, 200, 0},
       {10, 28, 200, 92},
       {10, 20, 210, 28},
       BarImage::None},
      {"bottom hidden",
       Stacked(200, 100, 0.3, 'T', 'B'),
       {10, 20, 200, 92},
       {10, 120, 200, 0},
       {10, 112, 210, 120},
       BarImage::None},
      {"first merged", mergedFirst, {10, 20, 200, 100}, {10, 120, 200, 0}, {}, BarImage::None},
      {"second merged, bar",
       mergedSecond,
       {10, 20, 200, 0},
       {10, 28, 200, 92},
       {10, 20, 210, 28},
       BarImage::None},
      {"second merged", mergedSecondPlain, {10, 20, 200, 0}, {10, 20, 200, 100}, {}, BarImage::None},
      {"side by side",
       SideBySide(200, 100, 50),
       {10, 20, 50, 100},
       {64, 20, 146, 100},
       {60, 20, 64, 120},
       BarImage::Separator},
      {"left hidden",
       SideBySide(200, 100, 50, 'R', 'L'),
       {10, 20, 0, 100},
       {18, 20, 192, 100},
       {10, 20, 18, 120},
       BarImage::None},
      {"right hidden",
       SideBySide(200, 100, 50, 'L', 'R'),
       {10, 20, 192, 100},
       {210, 20, 0, 100},
       {202, 20, 210, 120},
       BarImage::None},
      {"first merged, bar",
       mergedFirstBar,
       {10, 20, 192, 100},
       {210, 20, 0, 100},
       {202, 20, 210, 120},
       BarImage::None},
      // The bar and the second child share what is left; nothing goes negative.
      {"first takes all",
       Stacked(200, 100, 1000),
       {10, 20, 200, 100},
       {10, 124, 200, 0},
       {10, 120, 210, 124},
       BarImage::Separator},
      {"second takes all",
       Stacked(200, 100, 0),
       {10, 20, 200, 0},
       {10, 24, 200, 96},
       {10, 20, 210, 24},
       BarImage::Separator},
      // 1-pixel and 0-size windows.
      {"1 pixel high",
       Stacked(200, 1, 0.5),
       {10, 20, 200, 0},
       {10, 24, 200, 0},
       {10, 20, 210, 24},
       BarImage::Separator},
      {"1 pixel wide",
       SideBySide(1, 100, 0.5),
       {10, 20, 0, 100},
       {14, 20, 0, 100},
       {10, 20, 14, 120},
       BarImage::Separator},
      {"1 by 1, whole",
       Stacked(1, 1, 1),
       {10, 20, 1, 1},
       {10, 25, 1, 0},
       {10, 21, 11, 25},
       BarImage::Separator},
      {"0 high", Stacked(200, 0, 0.5), {10, 20, 0, 0}, {10, 20, 0, 0}, {}, BarImage::None},
      {"0 wide", SideBySide(0, 100, 0.5), {10, 20, 0, 0}, {10, 20, 0, 0}, {}, BarImage::None},
      {"negative", Stacked(-5, 100, 0.5), {10, 20, 0, 0}, {10, 20, 0, 0}, {}, BarImage::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SplitOutput out = LayoutSplit(c.in);
    EXPECT_EQ(out.first, c.first);
    EXPECT_EQ(out.second, c.second);
    EXPECT_TRUE(SameRect(out.bar, c.bar)) << Text(out.bar) << " expected " << Text(c.bar);
    // The image value counts only when imageSet is true. BarImage::None in a row therefore also
    // stands for a layout that chose no image, as in the rows with a hidden side.
    EXPECT_EQ(out.imageSet ? out.image : BarImage::None, c.image);
  }
}

// The new extent is the bar's start plus the offset, pulled back from the ends: 300 - 250 = 50
// becomes 150 of 1000. It is then written back in the unit of the size that was set, so a fraction
// stays a fraction and pixels stay pixels.
TEST(SplitArithmetic, DragsAreClampedAndStoredInTheSizeThatWasSet) {
  struct Case {
    int extent;
    int barStart;
    int offset;
    SplitShare first;
    SplitShare second;
    int separator;
    int expectedExtent;
    double firstSize;
    double secondSize;
  };
  // When the second side holds the size, the bar is taken off as well: 1000 - 696 - 4 = 300
  // pixels, or 0.3 as a fraction. With an extent of 0 there is no fraction to work out, and 0.5 is
  // kept.
  const Case cases[] = {
      {1000, 300, 100, {0.3}, {0}, 4, 400, 0.4, 0},
      {1000, 300, 100, {300}, {0}, 4, 400, 400, 0},
      {1000, 300, -250, {0.3}, {0}, 4, 150, 0.15, 0},  // to 5%: kept at 15%
      {1000, 300, 700, {300}, {0}, 4, 850, 850, 0},    // to 100%: kept at 85%
      {1000, 796, -100, {0}, {200}, 4, 696, 0, 300},   // the second's pixels: what is left after the bar
      {1000, 796, -100, {0}, {0.2}, 4, 696, 0, 0.3},
      {1000, 796, 4, {0}, {0}, 4, 800, 0, 196},  // no size at all: the second's becomes pixels
      {1, 0, 5, {0.5}, {0}, 4, 1, 1, 0},
      {0, 0, 5, {0.5}, {0}, 4, 0, 0.5, 0},  // nothing to share: the sizes stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "E=" << c.extent << " from " << c.barStart << " by " << c.offset);
    const int g = DraggedFirstExtent(c.extent, c.barStart, c.offset);
    EXPECT_EQ(g, c.expectedExtent);
    // ApplyDraggedExtent changes both shares in place, so it works on copies and leaves the table
    // alone.
    SplitShare first = c.first;
    SplitShare second = c.second;
    ApplyDraggedExtent(c.extent, g, c.separator, first, second);
    // Fractions come out of a division, so they are compared with a tolerance for rounding.
    EXPECT_DOUBLE_EQ(first.size, c.firstSize);
    EXPECT_DOUBLE_EQ(second.size, c.secondSize);
  }
}

// A click turns the state to the opposite letter. If nothing was hidden, the side named by the old
// state is hidden, so T,N becomes B,T; if a side was hidden, it is shown again, so B,T becomes
// T,N. A state that doesn't belong to the direction, such as 'L' when stacked, changes nothing.
TEST(SplitArithmetic, ClicksFlipTheHiddenSide) {
  struct Case {
    bool stacked;
    char state;
    char hidden;
    char newState;
    char newHidden;
  };
  const Case cases[] = {
      {true, 'T', 'N', 'B', 'T'},  {true, 'T', 'B', 'B', 'N'},  {true, 'B', 'T', 'T', 'N'},
      {true, 'B', 'N', 'T', 'B'},  {false, 'L', 'N', 'R', 'L'}, {false, 'L', 'R', 'R', 'N'},
      {false, 'R', 'L', 'L', 'N'}, {false, 'R', 'N', 'L', 'R'}, {true, 'N', 'N', 'N', 'N'},
      {true, 'X', 'N', 'X', 'N'},  {true, 'L', 'N', 'L', 'N'},  {false, 'T', 'N', 'T', 'N'},
  };
  for (const Case& c : cases) {
    char state = c.state;
    char hidden = c.hidden;
    FlipClickHide(c.stacked, state, hidden);
    EXPECT_EQ(state, c.newState) << c.state << c.hidden;
    EXPECT_EQ(hidden, c.newHidden) << c.state << c.hidden;
  }
  // Two clicks show what the first hid.
  char state = 'B';
  char hidden = 'N';
  FlipClickHide(true, state, hidden);
  FlipClickHide(true, state, hidden);
  EXPECT_EQ(state, 'B');
  EXPECT_EQ(hidden, 'N');
  EXPECT_EQ(ImageForBarState('T'), StateImage::Horizontal);
  EXPECT_EQ(ImageForBarState('R'), StateImage::Vertical);
  EXPECT_EQ(ImageForBarState('X'), StateImage::None);
}

// Positions 1 and 5 put the bar at the top, 2 at the bottom, 3 at the left and 4 at the right; 0
// and 6 give no bar and leave the layer whole. At the top, 600 - 24 - 1 leaves 575 pixels for the
// regions, while at the left 800 - 24 leaves 776.
TEST(SplitArithmetic, LayoutTabBarTakesItsSideWithAOnePixelGapExceptAtTheLeft) {
  struct Case {
    int position;
    RegionBox layer;
    RECT bar;
    RegionBox regions;
  };
  // The bar keeps its 24 pixels and stays on its edge even if the layer is smaller: at the right
  // of a layer 1 wide it starts at 1 - 24 = -23.
  const Case cases[] = {
      {1, {0, 0, 800, 600}, {0, 0, 800, 24}, {0, 25, 800, 575}},
      {5, {0, 0, 800, 600}, {0, 0, 800, 24}, {0, 25, 800, 575}},
      {2, {0, 0, 800, 600}, {0, 576, 800, 600}, {0, 0, 800, 575}},
      {3, {0, 0, 800, 600}, {0, 0, 24, 600}, {24, 0, 776, 600}},
      {4, {0, 0, 800, 600}, {776, 0, 800, 600}, {0, 0, 775, 600}},
      {0, {5, 6, 800, 600}, {}, {5, 6, 800, 600}},
      {6, {5, 6, 800, 600}, {}, {5, 6, 800, 600}},
      // Smaller than the tab bar: the regions get nothing, never less.
      {1, {0, 0, 800, 24}, {0, 0, 800, 24}, {0, 25, 800, 0}},
      {4, {0, 0, 1, 1}, {-23, 0, 1, 1}, {0, 0, 0, 1}},
      {3, {0, 0, 0, 0}, {0, 0, 24, 0}, {24, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " layer " << c.layer);
    const LayerTabPlacement placed = PlaceLayerTabBar(c.position, 24, c.layer);
    EXPECT_TRUE(SameRect(placed.bar, c.bar)) << Text(placed.bar);
    EXPECT_EQ(placed.regions, c.regions);
  }
}

}  // namespace
