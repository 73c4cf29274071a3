/*
 * Keeps a bar's captions and item rectangles, finds the tab under a point and paints the bar for
 * screen or printer. The owner sets the style, scale and m_rect and then calls ReCalTabItemSize;
 * hit tests and drawing only read the stored rectangles, so they go stale when one of these or the
 * tab list changes.
 */
#include "modules/diagram/layout/diagram_tab.h"

#include <algorithm>

#include "libs/platform/gdi/gdi.h"

int TabBarPosition(char letter) {
  switch (letter) {
    case 'T':
    case 't':
      return 1;
    case 'B':
    case 'b':
      return 2;
    case 'L':
    case 'l':
      return 3;
    case 'R':
    case 'r':
      return 4;
    case 'O':
    case 'o':
      return 5;
    default:
      return 0;
  }
}

void CDiagramTab::AddItem(const std::string& caption, int index) {
  // With two tabs, -1 inserts at 0 and 9 at 2. The current index does not move along with the
  // tabs.
  index = std::clamp(index, 0, GetItemCount());
  m_items.insert(m_items.begin() + index, Item{caption, {}});
}

const std::string& CDiagramTab::GetItemText(int index) const {
  // A static, because the method returns a reference that must outlive the call.
  static const std::string none;
  return index >= 0 && index < GetItemCount() ? m_items[index].caption : none;
}

RECT CDiagramTab::GetItemRect(int index) const {
  return index >= 0 && index < GetItemCount() ? m_items[index].rect : RECT{};
}

int CDiagramTab::GetRegionSize() const {
  const int position = Position();
  // At a scale of 6.25 the 22 pixels become 137.5, rounded to 138.
  return position >= 1 && position <= 5 ? Scaled(kBarSize) : 0;
}

void CDiagramTab::ReCalTabItemSize() {
  const int count = GetItemCount();
  if (count == 0) return;
  const bool vertical = Position() == 3 || Position() == 4;
  if (vertical) {
    for (int i = 0; i < count; ++i) {
      const int top = m_rect.top + i * Scaled(kVerticalItemHeight);
      // The last tab is cut at the bar's end. In a bar from 0 to 150, the third tab spans 120 to
      // 150; a fourth would start at 180, which makes its rectangle empty, so it is neither hit
      // nor drawn.
      m_items[i].rect = {m_rect.left, top, m_rect.right,
                         std::min<int>(top + Scaled(kVerticalItemHeight), m_rect.bottom)};
    }
    return;
  }
  int width = Scaled(kDefaultItemWidth);
  if (Style() == 3) width = Scaled(kCompactItemWidth);
  // Shares the bar out evenly up to the maximum: 300 pixels give four tabs 75 each, but two tabs
  // 96 each, not 150. The early return above keeps the count from being 0.
  if (Style() == 2)
    width = std::clamp<int>((m_rect.right - m_rect.left) / count, 0, Scaled(kMaxAdaptiveItemWidth));
  for (int i = 0; i < count; ++i) {
    const int left = m_rect.left + i * width;
    m_items[i].rect = {left, m_rect.top, std::min<int>(left + width, m_rect.right), m_rect.bottom};
  }
}

int CDiagramTab::HitTest(POINT point) const {
  if (!PtInRect(&m_rect, point)) return -1;
  for (int i = 0; i < GetItemCount(); ++i) {
    if (PtInRect(&m_items[i].rect, point)) return i;
  }
  return -1;
}

BOOL CDiagramTab::OnLButtonDown(UINT flags, POINT point) {
  const int hit = HitTest(point);
  if (hit < 0) return FALSE;
  if (hit != m_nCurIndex) {
    const int old = m_nCurIndex;
    // Set before the call so that the target can overrule it, as the layer does by putting the old
    // index back. The target gets pointers to locals, which its own changes to m_nCurIndex do not
    // alter.
    m_nCurIndex = hit;
    if (m_pNotify != nullptr) m_pNotify->OnTabChange(&hit, &old);
  }
  return TRUE;
}

void CDiagramTab::Draw(HDC hdc) const {
  DrawWith(hdc, kBackColor, kItemColor, kCurrentColor, kTextColor);
}

void CDiagramTab::DrawPrint(HDC hdc) const {
  DrawWith(hdc, RGB(255, 255, 255), RGB(255, 255, 255), RGB(208, 208, 208), RGB(0, 0, 0));
}

void CDiagramTab::DrawWith(HDC hdc, COLORREF back, COLORREF item, COLORREF current, COLORREF text) const {
  if (hdc == nullptr || IsRectEmpty(&m_rect)) return;
  HBRUSH backBrush = CreateSolidBrush(back);
  FillRect(hdc, &m_rect, backBrush);
  DeleteObject(backBrush);
  const int oldMode = SetBkMode(hdc, TRANSPARENT);
  const COLORREF oldColor = SetTextColor(hdc, text);
  // Scaled for a printer: the captions in a font of the screen's size.
  HFONT font = m_dScale != 1.0
                   ? CreateFontA(-Scaled(12), 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "宋体")
                   : nullptr;
  HGDIOBJ oldFont = font != nullptr ? SelectObject(hdc, font) : nullptr;
  for (int i = 0; i < GetItemCount(); ++i) {
    // A copy, since DrawTextA takes a writable rectangle and this method is const.
    RECT r = m_items[i].rect;
    if (IsRectEmpty(&r)) continue;
    // One pixel between neighbouring tabs shows the bar's background.
    RECT face = r;
    InflateRect(&face, -1, -1);
    HBRUSH brush = CreateSolidBrush(i == m_nCurIndex ? current : item);
    FillRect(hdc, &face, brush);
    DeleteObject(brush);
    DrawTextA(hdc, m_items[i].caption.c_str(), static_cast<int>(m_items[i].caption.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  if (font != nullptr) {
    // GDI does not delete a font that is still selected, so the old one goes back first.
    SelectObject(hdc, oldFont);
    DeleteObject(font);
  }
  SetTextColor(hdc, oldColor);
  SetBkMode(hdc, oldMode);
}
