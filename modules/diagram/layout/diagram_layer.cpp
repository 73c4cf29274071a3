/*
 * Turns a layout document into a tree of regions with an optional layout tab bar, and passes
 * placement, drawing, input and data requests on to them. Load builds the tree, Layout then gives
 * the bar its strip and the regions the rest, and drawing and hit tests work on those rectangles.
 * Nearly all the other calls are one walk with a small visitor, whose true result ends it. Since a
 * visitor may run a message loop that destroys the layer, the walk and the input calls hold their
 * own reference to a shared alive flag and ask it before touching members again.
 */
#include "modules/diagram/layout/diagram_layer.h"

#include "libs/common/codepage_utils.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/diagram.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/icon.h"
#include "libs/platform/window.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/core/diagram_factory.h"
#include "modules/diagram/layout/diagram_view.h"
#include "modules/diagram/layout/layout_documents.h"

namespace {

constexpr int kTabLinkageMsg = 10003;

// Any other value, a missing letter included, puts a region on the second side.
bool IsFirstLetter(char c) {
  return c == 'L' || c == 'T';
}

// `alive` turns false when the layer goes during a visit (a diagram's menu
// or box, a bar drag: their loops dispatch anything); the walk then ends
// without touching a node again.
void WalkFrom(CRegionNode* node, const std::function<bool(CRegionNode*)>& visit, const bool& alive,
              bool& stop) {
  if (node == nullptr || stop) return;
  // The visit runs first and the flag is read after it, because the visit itself may destroy the
  // layer and this node with it.
  if (visit(node) || !alive) {
    stop = true;
    return;
  }
  WalkFrom(node->GetFirst(), visit, alive, stop);
  // The first subtree's visits can also have ended the layer, so this node must not be asked for
  // its second child before the check.
  if (stop) return;
  WalkFrom(node->GetSecond(), visit, alive, stop);
}

}  // namespace

// The root region exists from the start, so a walk has a node to visit even before Load.
CDiagramLayer::CDiagramLayer(const std::string& name, CDiagramFactory* factory, CDiagramDataRequest* requests)
    : m_strName(name),
      m_pFactory(factory != nullptr ? factory : CDiagramFactory::Instance()),
      m_pRequests(requests != nullptr ? requests : CDiagramDataRequest::Instance()),
      m_pRoot(std::make_unique<CRegionNode>(this, nullptr, nullptr)) {}

// The flag goes down before anything is freed. Walks and input calls still on the stack see it
// through their copies of the pointer once they regain control.
CDiagramLayer::~CDiagramLayer() {
  *m_alive = false;
  // The focus leaf is borrowed from the tree, so it is dropped before the tree goes.
  m_pFocusLeaf = nullptr;
  m_pRoot.reset();  // the tree, children first
  m_pTab.reset();
}

std::string* CDiagramLayer::GetName(std::string* out) const {
  QX_CHECK_THREAD(m_thread);
  if (out != nullptr) *out = m_strName;
  return out;
}

IDiagramHolder* CDiagramLayer::GetHolder() const {
  QX_CHECK_THREAD(m_thread);
  if (m_pHolder != nullptr) return m_pHolder;
  return m_pView != nullptr ? m_pView->GetHolder() : nullptr;
}

void CDiagramLayer::WalkRegions(const std::function<bool(CRegionNode*)>& visit) const {
  QX_CHECK_THREAD(m_thread);
  // A copy of the pointer, not of the value: the flag outlives the layer and can still be read
  // when a visit has destroyed it.
  const std::shared_ptr<bool> alive = m_alive;
  bool stop = false;
  WalkFrom(m_pRoot.get(), visit, *alive, stop);
}

BOOL CDiagramLayer::Load(const pugi::xml_document& doc, IDiagramView* view) {
  QX_CHECK_THREAD(m_thread);
  m_pView = view;
  m_pRoot = std::make_unique<CRegionNode>(this, view, nullptr);
  const pugi::xml_node root = doc.document_element();
  if (pugi::xml_node tab = root.child("Tab")) {
    m_pTab = std::make_unique<CDiagramTab>();
    m_pTab->m_pNotify = this;
    const char* pos = tab.attribute("tab_bar_pos").value();
    // Without a position the style word stays 0, for which the bar's region size is 0, and
    // active_index is not read. A bar at the bottom with the adaptive style gets 2 | 2 << 4 =
    // 0x22; one at the left with another style gets 3 | 1 << 4 = 0x13.
    if (*pos != '\0') {
      const std::string style = tab.attribute("tab_bar_style").value();
      const UINT position = static_cast<UINT>(TabBarPosition(pos[0]));
      m_pTab->m_nStyle = position == 0 ? 0 : position | (style == "adaptive" ? 2u : 1u) << 4;
      m_pTab->m_nCurIndex = tab.attribute("active_index").as_int();
    }
    int index = 0;
    for (pugi::xml_node node = tab.child("Node"); node; node = node.next_sibling("Node")) {
      std::string caption = node.attribute("caption").value();
      if (IsHongKongLocale()) {
        std::string big5;
        GbkToBig5(caption.c_str(), big5);
        caption = big5;
      }
      // Tabs and m_layoutNames grow together, so a tab's index is also the index of its layout's
      // name. OnTabChange depends on that.
      m_pTab->AddItem(caption, index++);
      m_layoutNames.push_back(node.attribute("layout").value());
    }
  }
  // pugixml answers a missing element with an empty node whose own children are empty, so the
  // lookups below need no checks in between.
  const pugi::xml_node layout = root.child("DiagramLayout");
  if (pugi::xml_node rootNode = layout.child("rootNode")) m_pRoot->ParseRootAttributes(rootNode);
  const pugi::xml_node first = layout.child("Node");
  if (!first) return TRUE;  // an empty layout: nothing is drawn
  // A first region without a location is the whole layout: its content goes straight into the
  // root, which stays a leaf, and its siblings are not read. With a location, the elements at this
  // level become the root's two sides.
  if (*first.attribute("location").value() == '\0') {
    if (!m_pRoot->ParseNode(first)) return FALSE;
    if (first.child("Node")) {
      QXLOG(LOG_LEVEL_ERROR, "layout <%s>: a region without location has regions below it",
            m_strName.c_str());
      return FALSE;
    }
    return TRUE;
  }
  return BuildChildren(m_pRoot.get(), first, 1) ? TRUE : FALSE;
}

// Adds the sibling elements from `first` on to `parent` and recurses into those that hold regions.
// On false the regions added so far stay in the tree, so a layer whose Load failed is only partly
// built.
bool CDiagramLayer::BuildChildren(CRegionNode* parent, const pugi::xml_node& first, int depth) {
  // The limit bounds this recursion and also that of the walks, which go as deep as the tree.
  if (depth > kMaxLayoutDepth) {
    QXLOG(LOG_LEVEL_ERROR, "layout <%s>: regions nested deeper than %d", m_strName.c_str(), kMaxLayoutDepth);
    return false;
  }
  for (pugi::xml_node element = first; element; element = element.next_sibling("Node")) {
    auto node = std::make_unique<CRegionNode>(this, m_pView, parent);
    if (!node->ParseNode(element)) return false;
    const bool isFirst = IsFirstLetter(node->m_cLocation);
    if ((isFirst ? parent->GetFirst() : parent->GetSecond()) != nullptr) {
      // A third region, or two on the same side, would replace a subtree
      // whose diagrams stay subscribed: it is left out.
      QXLOG(LOG_LEVEL_ERROR, "layout <%s>: a second region at side '%c' is ignored", m_strName.c_str(),
            node->m_cLocation != 0 ? node->m_cLocation : '?');
      // The node is freed here and the elements below it are never read. Sides L, L, R therefore
      // still make a valid pair from the first L and the R.
      continue;
    }
    // Taken before the move, which leaves `node` empty; the parent owns the region from then on.
    CRegionNode* raw = node.get();
    parent->SetChild(isFirst, std::move(node));
    if (pugi::xml_node below = element.child("Node")) {
      // A region is either a leaf with diagrams or a split with two regions, and the walks tell
      // them apart by that.
      if (!raw->m_diagrams.empty()) {
        QXLOG(LOG_LEVEL_ERROR, "layout <%s>: a region holds both diagrams and regions", m_strName.c_str());
        return false;
      }
      if (!BuildChildren(raw, below, depth + 1)) return false;
    }
  }
  // Checked after the loop, as the two sides may come in either order. A lone region with a
  // location fails here.
  if (parent->GetFirst() == nullptr || parent->GetSecond() == nullptr) {
    QXLOG(LOG_LEVEL_ERROR, "layout <%s>: a split region needs a first and a second region",
          m_strName.c_str());
    return false;
  }
  return true;
}

void CDiagramLayer::Layout(int x, int y, int w, int h) {
  QX_CHECK_THREAD(m_thread);
  // Kept as edges so that Relayout can repeat the placement after a bar drag without asking the
  // view for its size.
  m_rcLayer = {x, y, x + w, y + h};
  if (!m_pTab) {
    m_pRoot->LayoutNode(x, y, w, h);
    return;
  }
  const LayerTabPlacement placed =
      PlaceLayerTabBar(m_pTab->Position(), m_pTab->GetRegionSize(), {x, y, w, h});
  m_pTab->m_rect = placed.bar;
  // The item rectangles are derived from m_rect, so the bar must be placed first.
  m_pTab->ReCalTabItemSize();
  m_pRoot->LayoutNode(placed.regions.x, placed.regions.y, placed.regions.w, placed.regions.h);
}

void CDiagramLayer::Relayout() {
  QX_CHECK_THREAD(m_thread);
  Layout(m_rcLayer.left, m_rcLayer.top, m_rcLayer.right - m_rcLayer.left, m_rcLayer.bottom - m_rcLayer.top);
}

void CDiagramLayer::Activate(BOOL shown) {
  QX_CHECK_THREAD(m_thread);
  m_bShown = shown;
  WalkRegions([shown](CRegionNode* node) {
    if (node->IsLeaf()) node->ActivateDiagrams(shown);
    return false;
  });
}

BOOL CDiagramLayer::IsShown() const {
  QX_CHECK_THREAD(m_thread);
  IDiagramHolder* holder = GetHolder();
  HWND window = holder != nullptr ? holder->GetHolderHwnd() : nullptr;
  // The window's real state counts only while the layer is marked as shown and its holder has a
  // live window. A hidden layer answers FALSE at once, and one without a window answers with the
  // flag alone.
  if (m_bShown && window != nullptr && IsWindow(window))
    return IsWindowVisible(window) && holder->IsPageShown();
  return m_bShown;
}

void CDiagramLayer::RestoreActiveTabs() {
  QX_CHECK_THREAD(m_thread);
  WalkRegions([](CRegionNode* node) {
    if (node->IsLeaf()) node->RestoreActiveTab();
    return false;
  });
}

void CDiagramLayer::AttachDiagrams() {
  QX_CHECK_THREAD(m_thread);
  WalkRegions([](CRegionNode* node) {
    node->AttachDiagrams(false);
    return false;
  });
}

void CDiagramLayer::ReattachDiagrams() {
  QX_CHECK_THREAD(m_thread);
  WalkRegions([](CRegionNode* node) {
    node->AttachDiagrams(true);
    return false;
  });
}

void CDiagramLayer::OnMarketOpen() {
  QX_CHECK_THREAD(m_thread);
  WalkRegions([](CRegionNode* node) {
    node->ForEachDiagram([](IDiagram* diagram, void*) { diagram->OnMarketOpen(); }, nullptr);
    return false;
  });
}

// In pre-order a split region draws before its two children, so theirs ends on top where they
// overlap.
void CDiagramLayer::Draw(HDC hdc) {
  QX_CHECK_THREAD(m_thread);
  if (m_pTab) m_pTab->Draw(hdc);
  WalkRegions([hdc](CRegionNode* node) {
    node->Draw(hdc);
    return false;
  });
}

void CDiagramLayer::DrawAfter(HDC hdc) {
  QX_CHECK_THREAD(m_thread);
  WalkRegions([hdc](CRegionNode* node) {
    if (node->IsLeaf()) node->DrawAfter(hdc);
    return false;
  });
}

namespace {
// IntersectRect leaves out the right and bottom edges, so regions spanning 0 to 100 and 100 to 200
// do not meet, and neither does an empty rectangle.
bool Meets(const RECT& a, const RECT& b) {
  RECT both{};
  return IntersectRect(&both, &a, &b) != FALSE;
}
}  // namespace

void CDiagramLayer::Draw(HDC hdc, const RECT& area) {
  if (m_pTab) m_pTab->Draw(hdc);
  WalkRegions([hdc, &area](CRegionNode* node) {
    // Only leaves are filtered; split regions draw on every paint, as does the tab bar. DrawAfter
    // uses the same test, so both passes reach the same leaves for one area.
    if (!node->IsLeaf() || Meets(node->m_rcRegion, area)) node->Draw(hdc);
    return false;
  });
}

void CDiagramLayer::DrawAfter(HDC hdc, const RECT& area) {
  WalkRegions([hdc, &area](CRegionNode* node) {
    if (node->IsLeaf() && Meets(node->m_rcRegion, area)) node->DrawAfter(hdc);
    return false;
  });
}

void CDiagramLayer::DrawPrint(HDC hdc) {
  QX_CHECK_THREAD(m_thread);
  if (m_pTab) m_pTab->DrawPrint(hdc);
  WalkRegions([hdc](CRegionNode* node) {
    node->DrawPrint(hdc);
    return false;
  });
}

// Only stores the factor. The layout bar's rectangles keep their old size until the next Layout
// works them out again.
void CDiagramLayer::SetDrawScale(double scale) {
  QX_CHECK_THREAD(m_thread);
  if (m_pTab) m_pTab->SetScale(scale);
  WalkRegions([scale](CRegionNode* node) {
    node->m_tab.SetScale(scale);
    return false;
  });
}

void CDiagramLayer::GetRequestData(StockUserInfo* stock, int flagA, int flagB) {
  QX_CHECK_THREAD(m_thread);
  QXLOG(LOG_LEVEL_DEBUG, "request data for <%s> begin.", m_strName.c_str());
  WalkRegions([&](CRegionNode* node) {
    IDiagram* diagram = node->IsLeaf() ? node->GetActiveDiagram() : nullptr;
    if (diagram != nullptr) {
      // The diagram gets its stock before its request is submitted. Without a request sink the
      // stock is still set.
      diagram->SetStock(stock);
      if (m_pRequests != nullptr) m_pRequests->Submit(diagram, stock, flagA, flagB);
    }
    return false;
  });
  QXLOG(LOG_LEVEL_DEBUG, "request data for <%s> end.", m_strName.c_str());
}

int CDiagramLayer::OnMouseEvent(int kind, UINT flags, int x, int y) {
  QX_CHECK_THREAD(m_thread);
  const POINT point{x, y};
  const std::shared_ptr<bool> alive = m_alive;
  // The bar takes every event over it, so the regions see none of them. A press answers whether a
  // tab was hit; the others answer kind - 1, which is -1 for a move, 1 for a release and 3 for a
  // right press.
  if (m_pTab && PtInRect(&m_pTab->m_rect, point)) {
    if (kind == LAYER_MOUSE_LDOWN) return m_pTab->OnLButtonDown(flags, point);
    return kind - 1;
  }
  switch (kind) {
    case LAYER_MOUSE_MOVE:
      WalkRegions([&](CRegionNode* node) {
        // The focus leaf follows the pointer, without a click. AcceptsKeys is asked before the
        // focus moves, so a repaint is requested only when the leaf did not take keys already.
        if (node->IsLeaf() && node->HitTest(point) == REGION_HIT_AREA && m_pFocusLeaf != node) {
          const bool hadKeys = node->AcceptsKeys();
          m_pFocusLeaf = node;
          if (!hadKeys && m_pView != nullptr) m_pView->Repaint(FALSE);
        }
        return node->OnMouseMove(flags, point) != FALSE;
      });
      break;
    case LAYER_MOUSE_LDOWN: {
      bool relayout = false;
      WalkRegions([&](CRegionNode* node) {
        // A split that takes the press ends the walk before its children see it. Placing the
        // regions anew waits until the walk is over and the layer is known to exist.
        if (node->IsSplit()) {
          if (node->HitTest(point) == REGION_HIT_NONE) return false;
          if (!node->OnLButtonDown(flags, point)) return false;
          relayout = true;
          return true;
        }
        return node->OnLButtonDown(flags, point) != FALSE;
      });
      // The press may have run a drag whose loop dispatched anything, the
      // closing of the page included: a layer gone with it is left alone.
      if (!*alive) return 0;
      if (relayout) {
        Relayout();
        if (m_pView != nullptr) m_pView->Repaint(TRUE);
      }
      break;
    }
    case LAYER_MOUSE_LUP:
      SetCursor(LoadCursor(nullptr, IDC_ARROW));
      // No hit test is made here: regions hear of the release even when the pointer has left them
      // since the press.
      WalkRegions([&](CRegionNode* node) {
        node->OnLButtonUp(flags, point);
        return false;
      });
      break;
    case LAYER_MOUSE_LDBLCLK:
      WalkRegions([&](CRegionNode* node) {
        node->OnLButtonDblClk(flags, point);
        return false;
      });
      break;
    case LAYER_MOUSE_RDOWN:
      WalkRegions([&](CRegionNode* node) {
        node->OnRButtonDown(flags, point);
        return false;
      });
      break;
    default:
      break;
  }
  return 0;
}

// A layer that went during the call (its view with it) answers "handled":
// nothing is left to handle the input further. The same for the wheel and
// commands.
int CDiagramLayer::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  QX_CHECK_THREAD(m_thread);
  const std::shared_ptr<bool> alive = m_alive;
  int result = 0;
  // The first leaf that handles the key ends the walk. The result is a local, so it can still be
  // written and read if the layer went meanwhile.
  WalkRegions([&](CRegionNode* node) {
    if (node->IsLeaf() && node->ForwardKeyDown(key, repeat, flags)) result = TRUE;
    return result != 0;
  });
  return *alive ? result : TRUE;
}

int CDiagramLayer::OnMouseWheel(UINT flags, short delta, int x, int y) {
  QX_CHECK_THREAD(m_thread);
  const std::shared_ptr<bool> alive = m_alive;
  int result = 0;
  WalkRegions([&](CRegionNode* node) {
    if (node->IsLeaf() && node->ForwardMouseWheel(flags, delta, x, y)) result = TRUE;
    return result != 0;
  });
  return *alive ? result : TRUE;
}

int CDiagramLayer::OnBizCommand(int code, LPARAM param) {
  QX_CHECK_THREAD(m_thread);
  const std::shared_ptr<bool> alive = m_alive;
  int result = 0;
  WalkRegions([&](CRegionNode* node) {
    // The leaf's own non-zero answer is returned here, not a plain TRUE as for keys and the wheel.
    if (node->IsLeaf()) result = node->ForwardBizCommand(code, param);
    return result != 0;
  });
  return *alive ? result : TRUE;
}

BOOL CDiagramLayer::GetSelectedStocks(StockUserInfo* stock, std::vector<StockUserInfo>* list) {
  QX_CHECK_THREAD(m_thread);
  BOOL found = FALSE;
  // The first leaf in walk order with a selection answers; later ones are not asked.
  WalkRegions([&](CRegionNode* node) {
    if (node->IsLeaf() && node->GetSelectedStocks(stock, list)) found = TRUE;
    return found != FALSE;
  });
  return found;
}

void CDiagramLayer::SendDiagramMsg(int msgId, void* param) {
  QX_CHECK_THREAD(m_thread);
  // These three ids go to the factory's whole list, diagrams of other layers included. Without a
  // factory they are dropped.
  if (msgId == DIAGRAM_MSG_BROADCAST_1015 || msgId == DIAGRAM_MSG_FILE_DOWNLOADED ||
      msgId == DIAGRAM_MSG_BROADCAST_1023) {
    if (m_pFactory == nullptr) return;
    std::vector<IDiagram*> all;
    m_pFactory->ListDiagrams(&all);
    for (IDiagram* diagram : all) diagram->OnDiagramMsg(msgId, param);
    return;
  }
  WalkRegions([&](CRegionNode* node) {
    IDiagram* diagram = node->IsLeaf() ? node->GetActiveDiagram() : nullptr;
    if (diagram != nullptr) diagram->OnDiagramMsg(msgId, param);
    return false;
  });
}

std::string CDiagramLayer::GetValue(const std::string& key) const {
  QX_CHECK_THREAD(m_thread);
  // A lookup with find adds no entry for an unknown key; the caller cannot tell a missing value
  // from a stored empty one.
  auto found = m_values.find(key);
  return found != m_values.end() ? found->second : std::string();
}

// The bar has already moved its current index when it calls this. With tab 0 current, a click on
// tab 2 posts the name of layout 2 and puts the index back to 0, so this layer's bar marks its own
// layout when it is shown again.
int CDiagramLayer::OnTabChange(const int* newIndex, const int* oldIndex) {
  QX_CHECK_THREAD(m_thread);
  if (newIndex == nullptr || oldIndex == nullptr || !m_pTab) return 0;
  const int index = *newIndex;
  // Nothing is posted for the layout already shown or for an index without a name, but the old tab
  // is restored all the same.
  if (index >= 0 && index < static_cast<int>(m_layoutNames.size()) && m_layoutNames[index] != m_strName) {
    if (IDiagramHolder* holder = GetHolder()) {
      CLinkageParam param;
      param.SetValue("diagram_layout_name", m_layoutNames[index]);
      param.SetValue("diagram_msg_id", "1004");
      holder->PostLinkageMsg(kTabLinkageMsg, &param);
    }
  }
  // The view switches to the other layout, whose own bar shows its tab.
  m_pTab->m_nCurIndex = *oldIndex;
  return 0;
}
