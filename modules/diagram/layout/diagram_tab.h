#pragma once
// A small tab bar for layouts and leaf regions: a row (or column) of tabs
// with texts, one of them current, drawn with the drawing layer and
// hit-tested by its own item rectangles. Its owner sets its style word,
// rectangle, current index and notify target; a click on another tab moves
// the current index and tells the target.
//
// Style word: bits 0-3 the position (1 top, 2 bottom, 3 left, 4 right, 5 laid
// out as top), bits 4-5 the style (1 default, 2 adaptive, 3 compact).

#include <string>
#include <vector>

#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/geometry.h"
#include "libs/platform/types.h"

// Told when the current tab changes by a click. Returns what the owner
// makes of it (unused by the tab bar).
class IDiagramTabNotify {
 public:
  virtual int OnTabChange(const int* newIndex, const int* oldIndex) = 0;

 protected:
  ~IDiagramTabNotify() = default;
};

// The position bits of a tab bar's style word for a layout's position letter:
// 'T' 1, 'B' 2, 'L' 3, 'R' 4, 'O' 5 in either case; anything else 0 (no bar).
int TabBarPosition(char letter);

class CDiagramTab {
 public:
  // Height of a horizontal bar and width of a vertical one.
  static constexpr int kBarSize = 22;
  // Item widths of horizontal bars by style (adaptive shares the bar).
  static constexpr int kDefaultItemWidth = 72;
  static constexpr int kCompactItemWidth = 48;
  static constexpr int kMaxAdaptiveItemWidth = 96;
  // Item height of vertical bars.
  static constexpr int kVerticalItemHeight = 60;

  int Position() const { return static_cast<int>(m_nStyle & 0x0F); }
  int Style() const { return static_cast<int>((m_nStyle >> 4) & 0x03); }

  // Inserts a tab at `index` (clamped to the ends).
  void AddItem(const std::string& caption, int index);
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  const std::string& GetItemText(int index) const;
  // The item's rectangle after ReCalTabItemSize, empty for a bad index.
  RECT GetItemRect(int index) const;

  // S of the layout arithmetic: kBarSize, or 0 without a valid position.
  int GetRegionSize() const;
  // Places the items in the bar's rectangle.
  void ReCalTabItemSize();
  // The tab at a point, or -1.
  int HitTest(POINT point) const;
  // A click: a tab other than the current one becomes current and the
  // notify target is told (old and new index). TRUE when a tab was hit.
  BOOL OnLButtonDown(UINT flags, POINT point);

  void Draw(HDC hdc) const;
  // Black on white, for printing.
  void DrawPrint(HDC hdc) const;

  // The sizes above in the pixels of a printer: 1 on screen, its dots an
  // inch over 96 while a layout is laid out and drawn for a printer.
  void SetScale(double scale) { m_dScale = scale > 0 ? scale : 1.0; }
  double GetScale() const { return m_dScale; }

  UINT m_nStyle = 0;                       // see above
  RECT m_rect{};                           // the bar, set by the owner
  int m_nCurIndex = 0;                     // current tab
  IDiagramTabNotify* m_pNotify = nullptr;  // borrowed; told of clicks

  // Colours of the screen drawing.
  static constexpr COLORREF kBackColor = RGB(24, 24, 32);
  static constexpr COLORREF kItemColor = RGB(48, 48, 64);
  static constexpr COLORREF kCurrentColor = RGB(160, 32, 32);
  static constexpr COLORREF kTextColor = RGB(220, 220, 220);

 private:
  void DrawWith(HDC hdc, COLORREF back, COLORREF item, COLORREF current, COLORREF text) const;
  int Scaled(int pixels) const { return static_cast<int>(pixels * m_dScale + 0.5); }

  struct Item {
    std::string caption;  // GBK
    RECT rect{};
  };
  std::vector<Item> m_items;
  double m_dScale = 1.0;
};
