/*
 * Builds a tree of screen regions from layout XML, places it, draws it and passes input to the
 * diagrams in its leaves. Parsing comes first and fills the shares, bar state and diagrams; layout
 * then turns these into rectangles, which hit testing, drawing and mouse handling read. A split
 * node deals with its separator bar itself, while a leaf hands events to its active diagram.
 * Diagrams call back through the same node to reach the layer and the view, either of which may be
 * NULL. The current bar state has a saved copy, so that hiding a region and showing it again
 * brings the bar back.
 */
#include "modules/diagram/layout/region_node.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "libs/common/codepage_utils.h"
#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/diagram.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/icon.h"
#include "libs/platform/input.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/core/request_collector.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/layout/diagram_view.h"
#include "modules/diagram/layout/separator_images.h"

namespace {

struct DragPen {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = RGB(255, 255, 255);
};

// One pen serves the bars of all regions. It is created on first use with the defaults above.
DragPen& CurrentDragPen() {
  static DragPen pen;
  return pen;
}

constexpr WORD kHandCursorId = 106;

// An empty text gives 0, its terminator. pugixml returns "" for a missing attribute, so a node
// without "location" ends up with location 0 and no NULL test is needed.
char FirstChar(const char* text) {
  return static_cast<char>(text[0]);
}

// 'T', 'B', 'L' and 'R' in either case become upper case; a layout written
// in lower case is laid out and hit as one in upper case.
char LocationLetter(const char* text) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(FirstChar(text))));
}

// A text of the layout as this system shows it: Big5 on a Hong Kong system.
std::string ShownText(const char* gbk) {
  if (!IsHongKongLocale()) return gbk;
  std::string big5;
  GbkToBig5(gbk, big5);
  return big5;
}

// Names the parameters whose values are display text. On a Hong Kong system "title" is converted
// to Big5, while other values, such as codes and keys, reach the diagram byte for byte as the
// layout has them.
bool IsBig5Param(const std::string& name) {
  return name == "title" || name == "othersInfo" || name == "titleBlock" || name == "titleCode";
}

// None falls into the default along with HorSeparator. Draw calls this only for the two background
// images, so that case does not come up there.
SeparatorImageId SeparatorFor(RegionBarImage image) {
  switch (image) {
    case RegionBarImage::HorBackground:
      return SEP_HOR_BACKGROUND;
    case RegionBarImage::VerBackground:
      return SEP_VER_BACKGROUND;
    case RegionBarImage::VerSeparator:
      return SEP_VER_SEPARATOR;
    default:
      return SEP_HOR_SEPARATOR;
  }
}

}  // namespace

// RunBarDrag copies the pen when it starts, so a new pen shows from the next drag on, not in one
// already running.
void SetRegionDragPen(int style, int width, COLORREF color) {
  CurrentDragPen() = {style, width, color};
}

// The tab bar reports a switch to OnTabChange through the raw pointer set here, so the node has to
// stay at one address; its copy operations are deleted. The separator image hold taken here is
// given back in the destructor.
CRegionNode::CRegionNode(CDiagramLayer* layer, IDiagramView* view, CRegionNode* parent)
    : m_pLayer(layer), m_pView(view), m_pParent(parent) {
  AddSeparatorImageHold();
  m_tab.m_pNotify = this;
}

// Clearing m_alive first lets a bar drag or a tab press further up the call stack see that its
// node is gone. The layer must still exist at this point, because its focus leaf and its factory
// are used below.
CRegionNode::~CRegionNode() {
  *m_alive = false;
  // Children first, then this leaf's diagrams.
  m_pFirst.reset();
  m_pSecond.reset();
  // AcceptsKeys compares this pointer of the layer with other leaves. Left in place it would
  // dangle and would keep keys from them; NULL lets every leaf accept keys again.
  if (m_pLayer != nullptr && m_pLayer->GetFocusLeaf() == this) m_pLayer->SetFocusLeaf(nullptr);
  for (auto& info : m_diagrams) {
    if (info->m_pDiagram == nullptr) continue;
    // A shared diagram that other regions still hold must not keep pointing
    // here; the layer that shows it again attaches it to its own region.
    info->m_pDiagram->AttachRegion(nullptr);
    if (m_pLayer != nullptr && m_pLayer->GetFactory() != nullptr) {
      m_pLayer->GetFactory()->ReleaseDiagram(info->m_pDiagram);
    }
  }
  m_diagrams.clear();
  ReleaseSeparatorImageHold();
}

// Replaces, and so destroys, a child already in that place. The child's parent pointer is not set
// here: it is the one given to its constructor, and SetMerged and ShowBar climb by it. With only
// one child set the node is neither split nor leaf, and HitTest finds nothing in it.
void CRegionNode::SetChild(bool first, std::unique_ptr<CRegionNode> child) {
  QX_CHECK_THREAD(m_thread);
  (first ? m_pFirst : m_pSecond) = std::move(child);
}

// Gives the image for a bar that can be clicked to hide a side. A state that is neither horizontal
// nor vertical gives None.
RegionBarImage CRegionNode::ImageForState(char state) const {
  switch (ImageForBarState(state)) {
    case StateImage::Horizontal:
      return RegionBarImage::HorBackground;
    case StateImage::Vertical:
      return RegionBarImage::VerBackground;
    default:
      return RegionBarImage::None;
  }
}

// Also called by ParseNode, so the root and ordinary nodes read these two attributes alike. A
// missing "fix" resets it to 0, while a missing "click_hide" leaves the bar state as it was. The
// saved copies are set together with the current values, so ShowBar has something to restore
// before any drag has taken place.
void CRegionNode::ParseRootAttributes(const pugi::xml_node& element) {
  QX_CHECK_THREAD(m_thread);
  m_nFix = element.attribute("fix").as_int();
  const char* clickHide = element.attribute("click_hide").value();
  if (*clickHide != '\0') {
    m_cBarState = m_cSavedBarState = FirstChar(clickHide);
    m_barImage = m_savedBarImage = ImageForState(m_cBarState);
  }
}

BOOL CRegionNode::ParseNode(const pugi::xml_node& element) {
  QX_CHECK_THREAD(m_thread);
  if (!element) return FALSE;
  m_cLocation = LocationLetter(element.attribute("location").value());
  // A missing or non-numeric size reads as 0, since strtod returns 0 when it can convert nothing.
  m_share.size = std::strtod(element.attribute("size").value(), nullptr);
  m_share.minSize = std::strtod(element.attribute("min_size").value(), nullptr);
  m_share.maxSize = std::strtod(element.attribute("max_size").value(), nullptr);
  ParseRootAttributes(element);
  m_nOnKey = element.attribute("on_key").as_int();
  // The tab attributes must be read before the diagrams: MakeDiagram adds a tab only if the bar
  // already has a position, and compares the index of each new diagram with the active one.
  // "active_index" counts only together with "tab_bar_pos"; otherwise the first diagram is active.
  const char* tabPos = element.attribute("tab_bar_pos").value();
  if (*tabPos != '\0') {
    const int position = TabBarPosition(FirstChar(tabPos));
    const std::string style = element.attribute("tab_bar_style").value();
    const UINT styleBits = style == "adaptive" ? 2 : style == "compact" ? 3 : 1;
    // The position sits in the low bits and the style starts at bit 4. Position 2 with "compact"
    // gives 2 | 3 << 4 = 50, and with no style named 2 | 1 << 4 = 18. Position 0 means no tab bar,
    // so the style bits are dropped too.
    m_tab.m_nStyle = position == 0 ? 0 : static_cast<UINT>(position) | styleBits << 4;
    m_nActiveIndex = m_nLayoutIndex = element.attribute("active_index").as_int();
  }
  for (pugi::xml_node child = element.child("Diagram"); child; child = child.next_sibling("Diagram")) {
    auto info = std::make_unique<CDiagramInfo>();
    info->m_strCaption = ShownText(child.attribute("caption").value());
    info->m_strLocation = child.attribute("location").value();
    info->m_nMerger = child.attribute("merger").as_int();
    const bool shared = child.attribute("union").as_int() != 0;
    const std::string board = child.attribute("SetBoardName").value();
    if (!board.empty()) {
      m_strBoardName = board;
      info->m_params.SetString("Current_Board_Name", board);
    }
    const std::string kline = child.attribute("KineType").value();
    if (!kline.empty()) info->m_params.SetString("KineType", kline);
    // Parameters are set after the board name and "KineType", so a Param of the same name is
    // written later than the attribute.
    for (pugi::xml_node param = child.child("Param"); param; param = param.next_sibling("Param")) {
      const std::string name = param.attribute("name").value();
      const char* value = param.attribute("value").value();
      info->m_params.SetString(name, IsBig5Param(name) ? ShownText(value) : std::string(value));
    }
    MakeDiagram(std::move(info), shared);
  }
  return TRUE;
}

// Makes or shares the diagram and adds its entry and tab. There are two kinds of failure: when the
// factory gives no diagram, the entry stays as an empty tab; when Create fails, the entry is
// dropped and the next diagram takes its index.
void CRegionNode::MakeDiagram(std::unique_ptr<CDiagramInfo> info, bool shared) {
  CDiagramFactory* factory = m_pLayer != nullptr ? m_pLayer->GetFactory() : nullptr;
  if (factory != nullptr) {
    int created = 0;
    IDiagram* diagram = factory->CreateDiagram(info->m_strLocation, shared, &created);
    if (diagram != nullptr) {
      diagram->SetName(info->m_strCaption + ":" + info->m_strLocation);
      // Attached before Create, so the diagram can already reach its region, and through it the
      // layer and view, while it is being created.
      diagram->AttachRegion(this);
      // A nonzero `created` means a new diagram, which is created and registered for requests
      // once. A shared diagram that existed before only gets this leaf's parameters.
      if (created != 0) {
        if (!diagram->Create(&info->m_params)) {
          diagram->AttachRegion(nullptr);
          factory->ReleaseDiagram(diagram);  // its only hold: the factory destroys it
          return;
        }
        if (m_pLayer->GetRequests() != nullptr) m_pLayer->GetRequests()->RegisterSubscription(diagram);
      } else {
        diagram->SetParam(&info->m_params);
      }
      info->m_pDiagram = diagram;
    }
  }
  // The tab carries the index the entry is about to get in m_diagrams, and OnTabChange relies on
  // the two being equal. With two entries present, the new tab and entry both get 2.
  const int index = static_cast<int>(m_diagrams.size());
  if (HasTabBar()) m_tab.AddItem(info->m_strCaption, index);
  // The raw pointer stays valid after the push_back below: moving the unique_ptr, or growing the
  // vector, does not move the CDiagramInfo itself.
  if (info->m_nMerger != 0 && index == m_nActiveIndex) m_pMerged = info.get();
  m_diagrams.push_back(std::move(info));
}

// The index comes from the layout and may lie outside the diagrams, for instance in a leaf without
// any. Callers get NULL then and must test for it.
CDiagramInfo* CRegionNode::ActiveInfo() const {
  if (m_nActiveIndex < 0 || m_nActiveIndex >= static_cast<int>(m_diagrams.size())) return nullptr;
  return m_diagrams[static_cast<size_t>(m_nActiveIndex)].get();
}

IDiagram* CRegionNode::GetActiveDiagram() const {
  QX_CHECK_THREAD(m_thread);
  CDiagramInfo* info = ActiveInfo();
  return info != nullptr ? info->m_pDiagram : nullptr;
}

// True when the children lie one above the other, so the bar is horizontal and is dragged up and
// down. Without a first child the result is false.
bool CRegionNode::Stacked() const {
  const char first = m_pFirst ? m_pFirst->m_cLocation : 0;
  return first == 'T' || first == 'B';
}

// Works from the top down: the node places itself, LayoutSplit divides its box, and the children
// are laid out with the results. The first child's location decides the direction and must be 'T'
// or 'L'; with another one the children and the bar keep their earlier rectangles.
void CRegionNode::LayoutNode(int x, int y, int w, int h) {
  QX_CHECK_THREAD(m_thread);
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  SetRect({x, y, x + w, y + h});
  if (!IsSplit()) return;
  const char direction = m_pFirst->m_cLocation;
  if (direction != 'T' && direction != 'L') return;
  const bool stacked = direction == 'T';
  const SeparatorImage& background = GetSeparatorImage(stacked ? SEP_HOR_BACKGROUND : SEP_VER_BACKGROUND);
  const SeparatorImage& separator = GetSeparatorImage(stacked ? SEP_HOR_SEPARATOR : SEP_VER_SEPARATOR);
  SplitInput in;
  in.direction = direction;
  in.box = {x, y, w, h};
  in.first = m_pFirst->m_share;
  in.second = m_pSecond->m_share;
  in.firstMerged = m_pFirst->m_pMerged != nullptr;
  in.secondMerged = m_pSecond->m_pMerged != nullptr;
  in.barState = m_cBarState;
  in.hiddenSide = m_cHiddenSide;
  // Thickness is measured across the bar: the height of the image for a stacked split, the width
  // for one side by side.
  in.backgroundThickness = stacked ? background.height : background.width;
  in.separatorThickness = stacked ? separator.height : separator.width;
  const SplitOutput out = LayoutSplit(in);
  m_rcBar = out.bar;
  // When the split sets no image the present one stays, including one that OnMouseMove switched
  // to.
  if (out.imageSet) {
    if (out.image == BarImage::Separator) {
      m_barImage = stacked ? RegionBarImage::HorSeparator : RegionBarImage::VerSeparator;
    } else {
      m_barImage = stacked ? RegionBarImage::HorBackground : RegionBarImage::VerBackground;
    }
  }
  m_pFirst->LayoutNode(out.first.x, out.first.y, out.first.w, out.first.h);
  m_pSecond->LayoutNode(out.second.x, out.second.y, out.second.w, out.second.h);
}

// Cuts a strip for the tab bar from one edge and gives the rest to the diagrams. For a rectangle
// (0, 0, 300, 200), a strip of 20 and position 2, the tabs get y 180 to 200 and the diagrams y 0
// to 180. Position 3 cuts from the left, 4 from the right, the others from the top. With no tab
// bar or an empty rectangle the tab rectangle is emptied, so HitTest cannot find a tab there.
void CRegionNode::SetRect(const RECT& rect) {
  QX_CHECK_THREAD(m_thread);
  m_rcRegion = rect;
  m_rcDiagram = rect;
  if (HasTabBar() && !IsRectEmpty(&rect)) {
    const int s = m_tab.GetRegionSize();
    RECT tab = rect;
    switch (m_tab.Position()) {
      case 2:
        tab.top = rect.bottom - s;
        m_rcDiagram.bottom = tab.top;
        break;
      case 3:
        tab.right = rect.left + s;
        m_rcDiagram.left = tab.right;
        break;
      case 4:
        tab.left = rect.right - s;
        m_rcDiagram.right = tab.left;
        break;
      default:
        tab.bottom = rect.top + s;
        m_rcDiagram.top = tab.bottom;
        break;
    }
    m_tab.m_rect = tab;
    m_tab.ReCalTabItemSize();
  } else {
    SetRectEmpty(&m_tab.m_rect);
  }
  const RECT& d = m_rcDiagram;
  // While a diagram is merged only that one is moved, and the node's other diagrams keep their old
  // places. OnTabChange asks for a new layout when the switch enters or leaves a merged diagram,
  // which places them again.
  if (m_pMerged != nullptr) {
    if (m_pMerged->m_pDiagram != nullptr) m_pMerged->m_pDiagram->MoveTo(d.left, d.top, d.right, d.bottom);
    return;
  }
  // Inactive diagrams are moved as well, so a tab switch between unmerged diagrams needs no
  // layout.
  for (auto& info : m_diagrams) {
    if (info->m_pDiagram != nullptr) info->m_pDiagram->MoveTo(d.left, d.top, d.right, d.bottom);
  }
}

// A split answers only for its bar; points in its children have to be tested on the children. A
// fixed bar in state 'N' can be neither dragged nor clicked and so is not hit, while a fixed bar
// with a click state still is. In a leaf the tab bar is tested first, because it lies inside the
// region.
int CRegionNode::HitTest(POINT point) const {
  QX_CHECK_THREAD(m_thread);
  if (IsSplit()) {
    if (m_nFix != 0 && m_cBarState == 'N') return REGION_HIT_NONE;
    if (!PtInRect(&m_rcBar, point)) return REGION_HIT_NONE;
    if (m_pFirst->m_cLocation == 'L') return REGION_HIT_SIDE_BAR;
    if (m_pFirst->m_cLocation == 'T') return REGION_HIT_STACKED_BAR;
    return REGION_HIT_OTHER_BAR;
  }
  if (!IsLeaf()) return REGION_HIT_NONE;
  if (PtInRect(&m_tab.m_rect, point)) return REGION_HIT_TAB;
  if (PtInRect(&m_rcRegion, point)) return REGION_HIT_AREA;
  return REGION_HIT_NONE;
}

// The hand marks a bar that hides or shows a side on a click, the sizing arrows one that can only
// be dragged.
void CRegionNode::SetBarCursor() {
  if (m_cBarState != 'N') {
    SetCursor(IDC_HAND);
  } else {
    SetCursor(Stacked() ? IDC_SIZENS : IDC_SIZEWE);
  }
}

BOOL CRegionNode::OnMouseMove(UINT flags, POINT point) {
  QX_CHECK_THREAD(m_thread);
  if (HitTest(point) == REGION_HIT_NONE) return FALSE;
  // Under the mouse a clickable bar changes from the plain separator to the background with an
  // arrow. It is invalidated only when the image really changes, not on every move.
  if (m_cBarState != 'N') {
    const RegionBarImage image = ImageForState(m_cBarState);
    if (image != m_barImage) {
      m_barImage = image;
      Invalidate(&m_rcBar, FALSE);
    }
  }
  if (IsSplit()) {
    SetBarCursor();
  } else {
    SetCursor(IDC_ARROW);
    if (IDiagram* diagram = GetActiveDiagram()) diagram->OnMouseMove(flags, point.x, point.y, 0);
  }
  return TRUE;
}

// A split starts the drag wherever the press lies, without a hit test of its own, so the caller
// must have found this node by HitTest first. A leaf returns FALSE even when its diagram took the
// press, as no new layout is needed.
BOOL CRegionNode::OnLButtonDown(UINT flags, POINT point) {
  QX_CHECK_THREAD(m_thread);
  if (IsLeaf()) {
    if (PtInRect(&m_tab.m_rect, point)) {
      const std::shared_ptr<bool> alive = m_alive;
      m_tab.OnLButtonDown(flags, point);  // the diagrams switch tabs: they may take the node with them
      if (*alive && m_pView != nullptr) m_pView->Repaint(FALSE);
    } else if (IDiagram* diagram = GetActiveDiagram()) {
      diagram->OnLButtonDown(flags, point.x, point.y, 0);
    }
    return FALSE;
  }
  if (!IsSplit()) return FALSE;
  RunBarDrag(point);
  return TRUE;
}

// `vertical` is the direction of the drag, not of the line: a vertical drag draws a horizontal
// line across the bar's width. `offset` is the distance from the bar's top or left edge.
void CRegionNode::DrawDragLine(HDC hdc, bool vertical, int offset) {
  if (vertical) {
    const int y = m_rcBar.top + offset;
    MoveToEx(hdc, m_rcBar.left, y, nullptr);
    LineTo(hdc, m_rcBar.right, y);
  } else {
    const int x = m_rcBar.left + offset;
    MoveToEx(hdc, x, m_rcBar.top, nullptr);
    LineTo(hdc, x, m_rcBar.bottom);
  }
}

// Follows the mouse in its own message loop until a button ends the drag, then either resizes the
// children or treats the press as a click. Only the shares and the bar state change here; the new
// rectangles come from the layout that follows the TRUE of OnLButtonDown.
void CRegionNode::RunBarDrag(POINT press) {
  HWND view = m_pView != nullptr ? m_pView->GetViewHwnd() : nullptr;
  if (view == nullptr || !IsWindow(view)) return;
  ::SetCapture(view);
  SetBarCursor();
  const bool vertical = Stacked();
  const DragPen pen = CurrentDragPen();
  HDC hdc = m_pView->GetViewDC();
  HPEN linePen = CreatePen(pen.style, pen.width, pen.color);
  HGDIOBJ oldPen = SelectObject(hdc, linePen);
  // With XOR, drawing the same line a second time restores the pixels below it. The loop therefore
  // has to remember where the last line was drawn and draw it there again before moving on.
  const int oldRop = SetROP2(hdc, R2_XORPEN);

  // The loop dispatches every other message: one of them may destroy this
  // node (a page closed, a layer destroyed). `alive` tells.
  const std::shared_ptr<bool> alive = m_alive;
  bool drawn = false;
  bool refused = true;  // until the button comes up: a lost capture or a moved fixed bar changes nothing
  int offset = 0;
  int drawnOffset = 0;
  MSG msg;
  // Losing the capture, for example to another window, ends the drag without changing the shares
  // or flipping the bar.
  while (GetCapture() == view) {
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // The loop has taken WM_QUIT from the queue, so it is posted again for the outer message
      // loop, which would otherwise go on running.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_MOUSEMOVE && msg.hwnd == view) {
      // The coordinates are signed, as a captured mouse can leave the view. A press at x 100 and a
      // move to x -20 give -120.
      const int at = vertical ? GET_Y_LPARAM(msg.lParam) : GET_X_LPARAM(msg.lParam);
      const int moved = at - (vertical ? press.y : press.x);
      // A fixed bar can be clicked but not moved. A move message at the press point is ignored,
      // since it may arrive without any real movement; a real move gives up the drag, and the
      // click with it.
      if (m_nFix != 0) {
        if (moved != 0) break;
        continue;
      }
      offset = moved;
      if (drawn) DrawDragLine(hdc, vertical, drawnOffset);
      DrawDragLine(hdc, vertical, offset);
      drawn = true;
      drawnOffset = offset;
      SetCursor(vertical ? IDC_SIZENS : IDC_SIZEWE);
      continue;
    }
    // A press of the right button ends the drag just like a release of the left one. The message
    // is not dispatched, so the view does not see the release.
    if ((msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONDOWN) && msg.hwnd == view) {
      const int at = vertical ? GET_Y_LPARAM(msg.lParam) : GET_X_LPARAM(msg.lParam);
      if (m_nFix == 0) offset = at - (vertical ? press.y : press.x);
      refused = false;
      break;
    }
    if (msg.message == WM_CANCELMODE) break;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    if (!*alive) {
      // The node went while the loop ran: only the drawing state is left.
      SetROP2(hdc, oldRop);
      // SelectObject returns the pen that was selected, here linePen. It must be out of the
      // context before it is deleted.
      DeleteObject(SelectObject(hdc, oldPen));
      // The view object may be gone: its context is given back directly.
      ReleaseDC(view, hdc);
      if (GetCapture() == view) ::ReleaseCapture();
      return;
    }
  }
  if (drawn) DrawDragLine(hdc, vertical, drawnOffset);  // erase
  SetROP2(hdc, oldRop);
  SelectObject(hdc, oldPen);
  DeleteObject(linePen);
  m_pView->ReleaseViewDC(hdc);

  if (!refused) {
    const int extent = vertical ? m_rcRegion.bottom - m_rcRegion.top : m_rcRegion.right - m_rcRegion.left;
    // Only the net distance counts: a press at 100, a move to 140 and a release at 100 give 0,
    // which is a click and not a resize.
    if (offset != 0) {
      // Taken relative to the region, because the split works with extents and not with view
      // coordinates. A region starting at 50 with its bar at 200 gives 150; a drag of 30 to the
      // right then passes 150 and 30 on.
      const int barStart = vertical ? m_rcBar.top - m_rcRegion.top : m_rcBar.left - m_rcRegion.left;
      const int g = DraggedFirstExtent(extent, barStart, offset);
      const SeparatorImage& separator = GetSeparatorImage(vertical ? SEP_HOR_SEPARATOR : SEP_VER_SEPARATOR);
      ApplyDraggedExtent(extent, g, vertical ? separator.height : separator.width, m_pFirst->m_share,
                         m_pSecond->m_share);
    } else {
      FlipClickHide(vertical, m_cBarState, m_cHiddenSide);
      if (m_cBarState != 'N') m_barImage = ImageForState(m_cBarState);
    }
  }
  // ShowBar(TRUE) puts these copies back, so they have to follow what the user has just done to
  // the bar.
  m_cSavedBarState = m_cBarState;
  m_cSavedHiddenSide = m_cHiddenSide;
  m_savedBarImage = m_barImage;
  if (GetCapture() == view) ::ReleaseCapture();
}

BOOL CRegionNode::OnLButtonUp(UINT flags, POINT point) {
  QX_CHECK_THREAD(m_thread);
  if (HitTest(point) == REGION_HIT_NONE) return FALSE;
  // Nothing is left to do for a split: RunBarDrag has already taken the release that ends a drag.
  if (IsSplit()) return TRUE;
  SetCursor(IDC_ARROW);
  if (IDiagram* diagram = GetActiveDiagram()) diagram->OnLButtonUp(flags, point.x, point.y, 0);
  return TRUE;
}

BOOL CRegionNode::OnLButtonDblClk(UINT flags, POINT point) {
  QX_CHECK_THREAD(m_thread);
  if (HitTest(point) == REGION_HIT_NONE) return FALSE;
  if (IsSplit()) return TRUE;
  if (IDiagram* diagram = GetActiveDiagram()) diagram->OnLButtonDblClk(flags, point.x, point.y, 0);
  return TRUE;
}

BOOL CRegionNode::OnRButtonDown(UINT flags, POINT point) {
  QX_CHECK_THREAD(m_thread);
  if (HitTest(point) == REGION_HIT_NONE) return FALSE;
  if (IsSplit()) return TRUE;
  if (IDiagram* diagram = GetActiveDiagram())
    diagram->OnRButtonDown(flags, point.x, point.y, GetViewHwnd(), 0);
  return TRUE;
}

// With no focus leaf every leaf accepts keys. With one, the others stay silent except those whose
// layout has "on_key" equal to 1, so more than one leaf may accept the same key.
bool CRegionNode::AcceptsKeys() const {
  QX_CHECK_THREAD(m_thread);
  if (!IsLeaf()) return false;
  const CRegionNode* focus = m_pLayer != nullptr ? m_pLayer->GetFocusLeaf() : nullptr;
  return focus == nullptr || focus == this || m_nOnKey == 1;
}

BOOL CRegionNode::ForwardKeyDown(UINT key, UINT repeat, UINT flags) {
  QX_CHECK_THREAD(m_thread);
  IDiagram* diagram = GetActiveDiagram();
  if (diagram == nullptr || !AcceptsKeys()) return FALSE;
  return diagram->OnKeyDown(key, repeat, flags);
}

BOOL CRegionNode::ForwardMouseWheel(UINT flags, short delta, int x, int y) {
  QX_CHECK_THREAD(m_thread);
  IDiagram* diagram = GetActiveDiagram();
  if (diagram == nullptr || !AcceptsKeys()) return FALSE;
  return diagram->OnMouseWheel(flags, delta, x, y);
}

// Unlike keys and the wheel, commands do not depend on the focus leaf. 0 also stands for having no
// active diagram.
int CRegionNode::ForwardBizCommand(int code, LPARAM param) {
  QX_CHECK_THREAD(m_thread);
  IDiagram* diagram = GetActiveDiagram();
  return diagram != nullptr ? diagram->OnBizCommand(code, param) : 0;
}

BOOL CRegionNode::GetSelectedStocks(StockUserInfo* stock, std::vector<StockUserInfo>* list) {
  QX_CHECK_THREAD(m_thread);
  IDiagram* diagram = GetActiveDiagram();
  return diagram != nullptr ? diagram->GetSelectedStocks(stock, list) : FALSE;
}

// A split draws only its bar, a leaf its active diagram and then the tab bar over it. The
// background image is drawn first and the arrow for the bar state on top; a background without one
// of the four states draws nothing.
void CRegionNode::Draw(HDC hdc) {
  QX_CHECK_THREAD(m_thread);
  if (IsSplit()) {
    if (IsRectEmpty(&m_rcBar)) return;
    const bool background =
        m_barImage == RegionBarImage::HorBackground || m_barImage == RegionBarImage::VerBackground;
    if (!background) {
      DrawSeparatorImage(hdc, Stacked() ? SEP_HOR_SEPARATOR : SEP_VER_SEPARATOR, m_rcBar, true);
      return;
    }
    SeparatorImageId arrow;
    switch (m_cBarState) {
      case 'T':
        arrow = SEP_ARROW_UP;
        break;
      case 'B':
        arrow = SEP_ARROW_DOWN;
        break;
      case 'L':
        arrow = SEP_ARROW_LEFT;
        break;
      case 'R':
        arrow = SEP_ARROW_RIGHT;
        break;
      default:
        return;
    }
    DrawSeparatorImage(hdc, SeparatorFor(m_barImage), m_rcBar, true);
    DrawSeparatorImage(hdc, arrow, m_rcBar, false);
    return;
  }
  if (IDiagram* diagram = GetActiveDiagram()) diagram->Draw(hdc);
  if (HasTabBar()) m_tab.Draw(hdc);
}

void CRegionNode::DrawAfter(HDC hdc) {
  QX_CHECK_THREAD(m_thread);
  if (IDiagram* diagram = GetActiveDiagram()) diagram->DrawAfter(hdc);
}

void CRegionNode::DrawPrint(HDC hdc) {
  QX_CHECK_THREAD(m_thread);
  if (IsSplit()) {
    if (IsRectEmpty(&m_rcBar)) return;
    // On paper the bar is a plain dark grey strip in place of the screen images.
    HBRUSH brush = CreateSolidBrush(0x505050);
    FillRect(hdc, &m_rcBar, brush);
    DeleteObject(brush);
    return;
  }
  if (IDiagram* diagram = GetActiveDiagram()) diagram->DrawPrint(hdc);
  if (HasTabBar()) m_tab.DrawPrint(hdc);
}

// ---- IRegionNode ------------------------------------------------------------

std::string* CRegionNode::GetLayerName(std::string* out) {
  QX_CHECK_THREAD(m_thread);
  if (out == nullptr) return nullptr;
  *out = m_pLayer != nullptr ? m_pLayer->GetName() : std::string();
  return out;
}

HWND CRegionNode::GetViewHwnd() {
  QX_CHECK_THREAD(m_thread);
  return m_pView != nullptr ? m_pView->GetViewHwnd() : nullptr;
}

BOOL CRegionNode::SetText(const std::string& text) {
  QX_CHECK_THREAD(m_thread);
  return TRUE;
}

// Lets one diagram of this leaf take over the layer's space, or ends that. Fails when the diagram
// is NULL or does not belong to this leaf.
BOOL CRegionNode::SetMerged(IDiagram* diagram, BOOL on) {
  QX_CHECK_THREAD(m_thread);
  CDiagramInfo* found = nullptr;
  for (auto& info : m_diagrams) {
    if (diagram != nullptr && info->m_pDiagram == diagram) found = info.get();
  }
  if (found == nullptr) return FALSE;
  found->m_nMerger = on ? 1 : 0;
  // The whole path up to the root is marked, because LayoutNode looks only at the m_pMerged of its
  // direct children. Marking the leaf alone would leave the splits further up dividing their space
  // as before.
  for (CRegionNode* node = this; node != nullptr; node = node->m_pParent)
    node->m_pMerged = on ? found : nullptr;
  if (m_pLayer != nullptr) m_pLayer->Relayout();
  if (m_pView != nullptr) m_pView->Repaint(TRUE);
  return TRUE;
}

// Does nothing while the layer is hidden or the holder's window is not visible. NULL means this
// region, not the whole window as it does for InvalidateRect, so the region's rectangle is put in
// its place.
BOOL CRegionNode::Invalidate(const RECT* rect, BOOL erase) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr || m_pView == nullptr || !m_pLayer->IsShown()) return FALSE;
  HWND view = m_pView->GetViewHwnd();
  IDiagramHolder* holder = m_pView->GetHolder();
  HWND holderWnd = holder != nullptr ? holder->GetHolderHwnd() : nullptr;
  if (view == nullptr || !IsWindow(view) || holderWnd == nullptr || !IsWindowVisible(holderWnd)) return FALSE;
  return InvalidateRect(view, rect != nullptr ? rect : &m_rcRegion, erase);
}

// Standard cursor ids are integers in pointer form, so comparing the pointers is enough. The
// module is looked up once, on the first hand cursor; if it or its cursor cannot be found, the
// system's hand is used.
BOOL CRegionNode::SetCursor(LPCSTR cursorId) {
  QX_CHECK_THREAD(m_thread);
  if (cursorId == nullptr) return FALSE;
  HCURSOR cursor = nullptr;
  if (cursorId == IDC_HAND) {
    static HMODULE language = HostGetModuleHandle("Mirelle.dll");
    if (language != nullptr) cursor = LoadCursor(language, MAKEINTRESOURCE(kHandCursorId));
  }
  if (cursor == nullptr) cursor = LoadCursor(nullptr, cursorId);
  ::SetCursor(cursor);
  return TRUE;
}

BOOL CRegionNode::SetLayerValue(const std::string& key, const std::string& value) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr) return FALSE;
  m_pLayer->SetValue(key, value);
  return TRUE;
}

// The node keeps no pointer to the collector, so its destructor will not free it.
IRequestCollector* CRegionNode::NewRequestCollector() {
  QX_CHECK_THREAD(m_thread);
  return new CRequestCollector();
}

BOOL CRegionNode::SubmitRequests(IRequestCollector* collector, IDiagram* diagram, int resetFirst) {
  QX_CHECK_THREAD(m_thread);
  if (collector == nullptr || diagram == nullptr || m_pLayer == nullptr ||
      m_pLayer->GetRequests() == nullptr) {
    return FALSE;
  }
  return m_pLayer->GetRequests()->SubmitCollector(diagram, collector, resetFirst);
}

void CRegionNode::SendDiagramMsg(int msgId, void* param) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer != nullptr) m_pLayer->SendDiagramMsg(msgId, param);
}

void CRegionNode::Linkage(bool post, int msgId, IDrawBaseParam* values, const std::string& pageName,
                          const std::string& owner, BOOL show) {
  IDiagramHolder* holder = m_pView != nullptr ? m_pView->GetHolder() : nullptr;
  if (holder == nullptr) return;
  // The page is brought up before the message goes out. An empty page name sends the message
  // alone.
  if (!pageName.empty()) {
    if (IMainWnd* main = holder->GetMainWnd())
      main->ShowPage(pageName.c_str(), show ? 1 : 3, owner.c_str(), -1);
  }
  CLinkageParam param;
  if (values != nullptr) {
    POSITION position = values->GetStartPosition();
    while (position != nullptr) {
      std::string key;
      std::string value;
      values->GetNextAssoc(position, key, value);
      param.SetValue(key, value);
    }
  }
  if (post) {
    holder->PostLinkageMsg(msgId, &param);
  } else {
    holder->SendLinkageMsg(msgId, &param);
  }
}

void CRegionNode::SendLinkage(int msgId, IDrawBaseParam* values, const std::string& pageName, int reserved,
                              const std::string& owner, BOOL show) {
  QX_CHECK_THREAD(m_thread);
  Linkage(false, msgId, values, pageName, owner, show);
}

void CRegionNode::PostLinkage(int msgId, IDrawBaseParam* values, const std::string& pageName, int reserved,
                              const std::string& owner, BOOL show) {
  QX_CHECK_THREAD(m_thread);
  Linkage(true, msgId, values, pageName, owner, show);
}

// Walks from the view to the holder, the owner and the hub; a NULL on the way gives NULL.
IBizOwnerHub* CRegionNode::GetOwnerHub() {
  QX_CHECK_THREAD(m_thread);
  IDiagramHolder* holder = m_pView != nullptr ? m_pView->GetHolder() : nullptr;
  IBizOwner* owner = holder != nullptr ? holder->GetOwner() : nullptr;
  return owner != nullptr ? owner->GetHub() : nullptr;
}

void CRegionNode::SetStockList(const std::vector<StockUserInfo>* list) {
  QX_CHECK_THREAD(m_thread);
  if (m_pView != nullptr) m_pView->SetStockList(list);
}

int CRegionNode::GetStockList(std::vector<StockUserInfo>* out) {
  QX_CHECK_THREAD(m_thread);
  return m_pView != nullptr ? m_pView->GetStockList(out) : 0;
}

BOOL CRegionNode::SelectStockAt(int index, BOOL request) {
  QX_CHECK_THREAD(m_thread);
  return m_pView != nullptr ? m_pView->SelectStockAt(index, request) : FALSE;
}

BOOL CRegionNode::SelectStock(const StockUserInfo* stock, BOOL request) {
  QX_CHECK_THREAD(m_thread);
  return m_pView != nullptr ? m_pView->SelectStock(stock, request) : FALSE;
}

// Registers a client with the view and is not the Windows call. The member hides the global
// function of that name, which is why RunBarDrag writes ::SetCapture and ::ReleaseCapture.
int CRegionNode::SetCapture(ICaptureClient* client) {
  QX_CHECK_THREAD(m_thread);
  if (m_pView == nullptr || m_pView->GetViewHwnd() == nullptr) return 0;
  return m_pView->SetCaptureClient(client);
}

int CRegionNode::ReleaseCapture() {
  QX_CHECK_THREAD(m_thread);
  return m_pView != nullptr ? m_pView->ReleaseCaptureClient() : 0;
}

// Called on a child but changes the bar of its parent, so it does nothing on the root. Asking for
// the state already in force returns early, which spares a layout.
void CRegionNode::ShowBar(BOOL show) {
  QX_CHECK_THREAD(m_thread);
  if ((show != FALSE) == (m_bShown != FALSE) || m_pParent == nullptr || !m_pParent->IsSplit()) return;
  CRegionNode* parent = m_pParent;
  if (show) {
    parent->m_cBarState = parent->m_cSavedBarState;
    parent->m_cHiddenSide = parent->m_cSavedHiddenSide;
    parent->m_barImage = parent->m_savedBarImage;
  } else {
    // The saved copies are left alone here, since showing the region again reads them. Hiding the
    // second child of a split whose first is 'T' sets the hidden side to 'B'; beside an 'L' it
    // becomes 'R'.
    parent->m_cBarState = 'N';
    parent->m_barImage = RegionBarImage::None;
    if (parent->m_pFirst.get() == this) {
      if (m_cLocation == 'T' || m_cLocation == 'L') parent->m_cHiddenSide = m_cLocation;
    } else {
      parent->m_cHiddenSide = parent->m_pFirst->m_cLocation == 'T' ? 'B' : 'R';
    }
  }
  m_bShown = show ? TRUE : FALSE;
  if (m_pLayer != nullptr) m_pLayer->Relayout();
  if (m_pView != nullptr) m_pView->Repaint(TRUE);
}

// ---- Tabs of a leaf -----------------------------------------------------------

int CRegionNode::OnTabChange(const int* newIndex, const int* oldIndex) {
  QX_CHECK_THREAD(m_thread);
  if (newIndex == nullptr) return 0;
  const int count = static_cast<int>(m_diagrams.size());
  // An index outside the diagrams changes nothing (not even the active one).
  if (*newIndex < 0 || *newIndex >= count) return 0;
  const int old = m_nActiveIndex;
  m_nActiveIndex = *newIndex;
  CDiagramInfo* next = m_diagrams[static_cast<size_t>(m_nActiveIndex)].get();
  CDiagramInfo* before = old >= 0 && old < count ? m_diagrams[static_cast<size_t>(old)].get() : nullptr;
  m_pMerged = next->m_nMerger == 1 ? next : nullptr;
  const bool nextMerges = next->m_nMerger == 1;
  const bool beforeMerged = before != nullptr && before->m_nMerger == 1;
  // The layout changes only when exactly one of the two diagrams is merged. It runs before the
  // activation below, so the new diagram already has its place by then.
  if (nextMerges != beforeMerged && m_pLayer != nullptr) m_pLayer->Relayout();

  StockUserInfo* current = m_pView != nullptr ? m_pView->GetCurrentStock() : nullptr;
  for (int i = 0; i < count; ++i) {
    IDiagram* diagram = m_diagrams[static_cast<size_t>(i)]->m_pDiagram;
    if (diagram == nullptr) continue;
    if (i == m_nActiveIndex) {
      // The view's current stock wins, so switching tabs keeps the stock in view. The diagram's
      // own default serves only when there is none, and may be NULL too.
      StockUserInfo* stock = current != nullptr ? current : diagram->GetDefaultStock();
      diagram->SetStock(stock);
      if (m_pLayer != nullptr && m_pLayer->GetRequests() != nullptr) {
        m_pLayer->GetRequests()->Submit(diagram, stock, TRUE, FALSE);
      }
      std::string name;
      diagram->GetName(&name);
      if (IsLogEnabled(LOG_LEVEL_DEBUG)) {
        WriteModuleLog(GetModuleLoggerHolder(), LOG_LEVEL_DEBUG, "%d>%s ", "request data for '%s' has done.",
                       __LINE__, "CRegionNode::OnActiveTabChange", name.c_str());
      }
      diagram->Activate(TRUE);
    } else {
      diagram->Activate(FALSE);
    }
  }
  // A second pass, so that by the time a diagram hears about its tab all of them have been through
  // Activate.
  for (int i = 0; i < count; ++i) {
    if (IDiagram* diagram = m_diagrams[static_cast<size_t>(i)]->m_pDiagram)
      diagram->SetTabActive(i == m_nActiveIndex);
  }
  Invalidate(nullptr, TRUE);
  return 0;
}

// At most the active diagram is switched on; the others are switched off whatever `shown` is.
void CRegionNode::ActivateDiagrams(BOOL shown) {
  QX_CHECK_THREAD(m_thread);
  IDiagram* active = GetActiveDiagram();
  for (auto& info : m_diagrams) {
    if (info->m_pDiagram != nullptr) info->m_pDiagram->Activate(info->m_pDiagram == active ? shown : FALSE);
  }
}

// Goes back to the tab the layout named, without passing through OnTabChange. The tab bar's own
// index is set along with it, or it would mark the wrong tab. Layout, activation and data requests
// are left to the caller.
void CRegionNode::RestoreActiveTab() {
  QX_CHECK_THREAD(m_thread);
  if (m_nActiveIndex == m_nLayoutIndex) return;
  m_nActiveIndex = m_nLayoutIndex;
  m_tab.m_nCurIndex = m_nLayoutIndex;
  CDiagramInfo* info = ActiveInfo();
  m_pMerged = info != nullptr && info->m_nMerger == 1 ? info : nullptr;
}

// A shared diagram points to one region at a time, so this leaf claims it back when its layer is
// shown. With `withParams` it also gets this leaf's parameters again, as another region may have
// set its own since.
void CRegionNode::AttachDiagrams(bool withParams) {
  QX_CHECK_THREAD(m_thread);
  for (auto& info : m_diagrams) {
    if (info->m_pDiagram == nullptr) continue;
    info->m_pDiagram->AttachRegion(this);
    if (withParams) info->m_pDiagram->SetParam(&info->m_params);
  }
}

// Empty tabs are skipped, so `call` does not see NULL. It must not add or remove diagrams of this
// node, because the loop is running over the vector.
void CRegionNode::ForEachDiagram(void (*call)(IDiagram*, void*), void* context) {
  QX_CHECK_THREAD(m_thread);
  for (auto& info : m_diagrams) {
    if (info->m_pDiagram != nullptr) call(info->m_pDiagram, context);
  }
}
