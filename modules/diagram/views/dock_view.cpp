/*
 * Puts a tool bar with group selectors above the view's layer and keeps docked views on the same
 * security through linkage 10001. CreateView has to run before ConnectEngine, which needs the
 * window and the control id to make the bar. A wheel turn goes through Step to GoToIndex, which
 * moves the index and broadcasts, and then to a data request. An incoming linkage ends in the same
 * request but moves the index without broadcasting, so views of one group do not answer each other
 * endlessly. Until both the bar and a layer exist, Layout does nothing.
 */
#include "modules/diagram/views/dock_view.h"

#include <memory>

#include <algorithm>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/common/host_lookup.h"
#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/quote_config.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/views/popup_view.h"

namespace {

ILinkGroupConfig* g_pLinkGroups = nullptr;  // the host's, borrowed
// Kept apart from the pointer so that a lookup that found nothing is not repeated for each new
// view.
bool g_bLinkGroupsLookedUp = false;

constexpr int kStockLinkage = 10001;

}  // namespace

const char* const CDiagramDockView::kGroupNames[4] = {"未激活", "激活组1", "激活组2", "激活组3"};

// ---- Tool bar. ----

void CQuoteWorkspaceToolBar::AdjustLayout() {
  // The bar arranges its buttons first, because the view's Layout then measures them.
  CPaneToolBar::AdjustLayout();
  HWND parent = m_hWnd != nullptr ? ::GetParent(m_hWnd) : nullptr;
  if (auto* view = dynamic_cast<CDiagramDockView*>(qx::CWnd::FromHandle(parent))) view->Layout();
}

void CQuoteWorkspaceToolBar::OnUpdateCmdUI(qx::CWnd*, BOOL disableIfNoHandler) {
  CPaneToolBar::OnUpdateCmdUI(GetCommandUITarget(), disableIfNoHandler);
}

// ---- Docked view. ----

CDiagramDockView::CDiagramDockView(CDiagramFactory* factory, CDiagramDataRequest* requests)
    : CDiagramViewBase(factory, requests),
      m_groupButton(kGroupButtonId, -1, CBS_DROPDOWNLIST, kGroupButtonWidth),
      m_linkageIds({kStockLinkage}) {
  m_nGroup = -1;
  if (!g_bLinkGroupsLookedUp) {
    g_bLinkGroupsLookedUp = true;
    if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig"))
      g_pLinkGroups = config->GetLinkGroupConfig();
  }
}

// Child windows go with their parent, so the bar and the box may already be gone while their
// handles are still kept; hence the IsWindow tests.
CDiagramDockView::~CDiagramDockView() {
  m_groupButton.DestroyCombo();
  if (m_toolBar.m_hWnd != nullptr && ::IsWindow(m_toolBar.m_hWnd)) m_toolBar.DestroyWindow();
  m_linkageIds.Unregister();
  if (m_hGroupBox != nullptr && ::IsWindow(m_hGroupBox)) ::DestroyWindow(m_hGroupBox);
  m_hGroupBox = nullptr;
}

// With lookedUp FALSE the next view constructed asks the host again, and a configuration found
// there replaces the one given here.
void CDiagramDockView::SetLinkGroupConfig(ILinkGroupConfig* config, BOOL lookedUp) {
  g_pLinkGroups = config;
  g_bLinkGroupsLookedUp = lookedUp != FALSE;
}

void CDiagramDockView::ConnectEngine() {
  QX_CHECK_THREAD(m_thread);
  m_linkageIds.Register(m_pOwner);
  CDiagramViewBase::ConnectEngine();
  IBizOwner* owner = m_pOwner != nullptr ? m_pOwner->CQXBizDialog::GetOwner() : nullptr;
  IBizOwnerHub* hub = owner != nullptr ? owner->GetHub() : nullptr;
  // Read before the stored group is fetched below, since the id is the key for it; without a hub
  // it stays 0.
  if (hub != nullptr) m_nOwnerId = hub->GetOwnerId();

  if (m_toolBar.m_hWnd != nullptr) return;  // connected before
  if (!m_toolBar.CreateBar(this, AFX_DEFAULT_TOOLBAR_STYLE, m_nControlId)) return;
  DWORD pane = m_toolBar.GetPaneStyle() | CBRS_TOOLTIPS | CBRS_FLYBY;
  pane &= ~(CBRS_GRIPPER | CBRS_BORDER_ANY | CBRS_SIZE_DYNAMIC);
  m_toolBar.SetPaneStyle(pane);
  m_toolBar.SetOwner(this);

  for (const char* name : kGroupNames) m_groupButton.AddItem(name, 0);
  m_groupButton.SelectItem(0);
  m_toolBar.InsertButton(m_groupButton);

  m_hGroupBox = ::CreateWindowExA(
      0, WC_COMBOBOXA, "",
      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 20, 20,
      80, 80, m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kGroupBoxId)), nullptr, nullptr);
  if (m_hGroupBox == nullptr) return;
  for (const char* name : kGroupNames)
    ::SendMessageA(m_hGroupBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  // CB_SETCURSEL sends no CBN_SELCHANGE, so showing the stored group does not make the view join
  // it: m_nGroup is left as it was.
  const int stored = g_pLinkGroups != nullptr ? g_pLinkGroups->GetGroup(&m_nOwnerId, "") : 0;
  ::SendMessageA(m_hGroupBox, CB_SETCURSEL, static_cast<WPARAM>(stored), 0);
  ::SetWindowPos(m_hGroupBox, nullptr, 20, 20, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();  // the box moves onto the tool bar's row
}

BOOL CDiagramDockView::CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName,
                                  const CodeInfo* code) {
  QX_CHECK_THREAD(m_thread);
  if (!CreateViewWindow(owner, id, WS_CHILD | WS_VISIBLE)) return FALSE;
  m_nControlId = id;
  StockUserInfo rec;
  if (code != nullptr && m_pEngine != nullptr) m_pEngine->GetStockInfo(code, &rec);
  // The layer must exist before the request below can reach it. Without a code or an engine, rec
  // stays a default record.
  SwitchLayout(layoutName, &rec, FALSE);
  SetCurrentStock(&rec, TRUE);
  RequestData(&rec, 1, 1);
  return TRUE;
}

void CDiagramDockView::SetStockList(const std::vector<StockUserInfo>& list) {
  QX_CHECK_THREAD(m_thread);
  CDiagramViewBase::SetStockList(list);
  BroadcastCurrentStock();
}

// Broadcasts even when the security was not found and the index stayed; what goes out is then the
// record that is still current.
void CDiagramDockView::SetCurrentStock(const StockUserInfo* stock, BOOL loadMarket) {
  QX_CHECK_THREAD(m_thread);
  CDiagramViewBase::SetCurrentStock(stock, loadMarket);
  BroadcastCurrentStock();
}

StockUserInfo* CDiagramDockView::GoToIndex(int index) {
  QX_CHECK_THREAD(m_thread);
  StockUserInfo* rec = CDiagramViewBase::GoToIndex(index);
  // NULL means the index did not move, so wheeling on at either end of the list sends nothing.
  if (rec != nullptr) BroadcastCurrentStock();
  return rec;
}

CDiagramLayer* CDiagramDockView::SwitchLayout(const std::string& name, const StockUserInfo* stock,
                                              BOOL keepHistory) {
  QX_CHECK_THREAD(m_thread);
  CDiagramLayer* layer = CDiagramViewBase::SwitchLayout(name, stock, keepHistory);
  // NULL can also mean that the view was deleted during the switch, so no member may be touched in
  // that case.
  if (layer != nullptr) Layout();
  return layer;
}

void CDiagramDockView::Layout() {
  QX_CHECK_THREAD(m_thread);
  if (m_hWnd == nullptr || m_toolBar.m_hWnd == nullptr || m_pLayer == nullptr) return;
  RECT client{};
  GetClientRect(&client);
  const int w = client.right - client.left;
  const int h = client.bottom - client.top;
  const SIZE content = m_toolBar.CalcFixedLayout(FALSE, TRUE);
  int t = static_cast<int>(content.cy);
  // The second group box stands on the tool bar's row, after the bar's
  // buttons, so that it never covers the layout (its tab bar first of all);
  // the row is as high as the taller of the two.
  if (m_hGroupBox != nullptr && ::IsWindow(m_hGroupBox)) {
    // Screen coordinates, used only for the height. With a client area of 300 x 200, buttons 110 x
    // 22 and a box 24 high, the row is 24 high, the box stands at (114, 0) and the layer gets 300
    // x 176 from y = 24.
    RECT box{};
    ::GetWindowRect(m_hGroupBox, &box);
    const int field = box.bottom - box.top;
    t = std::max(t, field);
    ::SetWindowPos(m_hGroupBox, HWND_TOP, static_cast<int>(content.cx) + kGroupBoxGap, (t - field) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);  // above the bar, which spans the row
  }
  m_toolBar.SetWindowPos(nullptr, 0, 0, w, t, SWP_NOZORDER | SWP_NOACTIVATE);
  m_pLayer->Layout(0, t, w, h > t ? h - t : 0);
}

void CDiagramDockView::OnSize(UINT type, int cx, int cy) {
  // Calls the window class directly, past the diagram base; the layer gets its rectangle from
  // Layout, below the bar.
  qx::CWnd::OnSize(type, cx, cy);
  Layout();
}

BOOL CDiagramDockView::OnMouseWheel(UINT flags, short delta, int x, int y) {
  if (CDiagramViewBase::OnMouseWheel(flags, delta, x, y)) return TRUE;
  // Part of a notch counts as a whole one: delta 30 or 120 gives 1 step, 240 gives 2. A delta of 0
  // gives 0 steps, which Step ignores.
  if (delta > 0) {
    StepBack((delta + 119) / 120);
  } else {
    StepForward((-delta + 119) / 120);
  }
  return TRUE;
}

void CDiagramDockView::StepBack(int n) {
  QX_CHECK_THREAD(m_thread);
  Step(-n);
}

void CDiagramDockView::StepForward(int n) {
  QX_CHECK_THREAD(m_thread);
  Step(n);
}

void CDiagramDockView::Step(int n) {
  if (n == 0) return;
  if (m_nCurIndex < 0 || m_nCurIndex >= static_cast<int>(m_stocks.size())) return;
  // Copied before GoToIndex changes the current record, for the comparison below.
  StockUserInfo old;
  GetCurrentStock(old);
  // The target is clamped: from index 2 of 5 records, n = 5 lands on 4. A further step forward
  // returns NULL and ends here.
  StockUserInfo* found = GoToIndex(m_nCurIndex + n);
  if (found == nullptr) return;
  StockUserInfo rec;
  rec.CopyFrom(found);
  // A security of another type, or with other flags or kind, may resolve to a different layer
  // under the same layout name, so the layout is switched again.
  bool other = rec.m_ciStockCode.m_wType != old.m_ciStockCode.m_wType;
  if (!other && m_pEngine != nullptr) {
    other =
        m_pEngine->GetSecurityFlags(&rec.m_ciStockCode) != m_pEngine->GetSecurityFlags(&old.m_ciStockCode) ||
        m_pEngine->GetSecurityKind(&rec.m_ciStockCode) != m_pEngine->GetSecurityKind(&old.m_ciStockCode);
  }
  if (other && m_pLayer != nullptr) {
    // Taken before the switch, because a deleted view can no longer be asked for it.
    const std::shared_ptr<const bool> alive = AliveToken();
    SwitchLayout(m_pLayer->GetName(), &rec, TRUE);
    // The diagram on display may answer the switch with a box whose loop
    // closes the page: the view is then gone.
    if (!*alive) return;
  }
  RequestData(&rec, 1, 0);
}

void CDiagramDockView::OnLinkageMsg(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  if (param == nullptr || m_nGroup == -1) return;
  if (param->GetMsgId() != kStockLinkage || param->GetString("view_from") != "DiagramDockView") return;
  if (param->GetLong("view_group") != m_nGroup) return;
  if (IsCurrentLayout("DockDiagramReport")) return;
  const CodeInfo code = LinkageStockCode(param);
  StockUserInfo rec;
  if (m_pEngine == nullptr || !m_pEngine->GetStockInfo(&code, &rec)) return;
  int found = -1;
  for (size_t i = 0; i < m_stocks.size(); ++i) {
    if (IsSameCode(&rec.m_ciStockCode, m_stocks[i].m_ciStockCode)) {
      found = static_cast<int>(i);
      break;
    }
  }
  // Also stops a view's own message if it comes back. The test for found >= 0 is needed because an
  // unlisted security and an unset index are both -1.
  if (found == m_nCurIndex && found >= 0) return;
  if (found >= 0) {
    // Set directly, since GoToIndex would broadcast again; the qualified base call below avoids
    // the override for the same reason.
    m_nCurIndex = found;
  } else {
    CDiagramViewBase::SetCurrentStock(&rec, TRUE);
  }
  StockUserInfo current;
  GetCurrentStock(current);
  RequestData(&current, 1, 0);
}

// Both selectors end here. The new group counts from the next linkage on, even when there is no
// configuration to store it in.
void CDiagramDockView::ChooseGroup(int group) {
  m_nGroup = group;
  if (g_pLinkGroups != nullptr) g_pLinkGroups->SetGroup(&m_nOwnerId, &group, "");
}

BOOL CDiagramDockView::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  HWND from = reinterpret_cast<HWND>(lParam);
  // The tool bar has the view's control id, which may equal the group
  // button's: only the selectors' own windows count.
  if (id == kGroupButtonId && from != nullptr && from == m_groupButton.GetComboHwnd()) {
    if (code == CBN_SELCHANGE) ChooseGroup(m_groupButton.GetCurSel());
    return TRUE;
  }
  if (id == kGroupBoxId && from != nullptr && from == m_hGroupBox) {
    if (code == CBN_SELCHANGE) ChooseGroup(static_cast<int>(::SendMessageA(m_hGroupBox, CB_GETCURSEL, 0, 0)));
    return TRUE;
  }
  return CDiagramViewBase::OnCommand(wParam, lParam);
}
