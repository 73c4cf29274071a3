/*
 * Turns linkages from the owner dialog into layout switches, data requests and diagram messages
 * for two views. ConnectEngine registers the linkage ids with the dialog, CreateView makes the
 * window and may open a layout, and from then on OnLinkageMsg decides by message id, sender and
 * the layout on display what a linkage does. The pop-up view mostly passes linkages on to its
 * layer, while the trade view turns a stock linkage into a data request. Both destructors take the
 * registration back.
 */
#include "modules/diagram/views/popup_view.h"

#include <memory>

#include "libs/linkage/draw_base_param.h"
#include "libs/linkage/linkage_param.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"

namespace {

constexpr int kStockLinkage = 10001;
constexpr int kLayoutLinkage = 10003;
constexpr int kSortLinkage = 10006;
constexpr int kChartKindLinkage = 1005;

const char kJiangeSquare[] = "DiagramJiangeSquare";
const char kJiangeHexagon[] = "DiagramJiangeHexagon";
const char kReactOfHistory[] = "DiagramReactOfHistory";
const char kDepthAnalysis[] = "DepthAnalysis";
const char kSort[] = "DiagramSort";

// The empty name for a missing layer matches none of the layout names, so handlers need no null
// check of their own.
std::string LayerName(const CDiagramLayer* layer) {
  return layer != nullptr ? layer->GetName() : std::string();
}

}  // namespace

// Reads through param unchecked; both OnLinkageMsg methods turn away a null linkage before it gets
// here.
CodeInfo LinkageStockCode(ILinkageParam* param) {
  CodeInfo code;
  const std::string text = param->GetString("stock_code");
  TextToCodeInfo(static_cast<WORD>(param->GetLong("mark_type")), text.c_str(), code);
  return code;
}

void ForwardLinkageAs(CDiagramViewBase* view, ILinkageParam* param, const char* msgId) {
  // The clone is given back through Release when the function ends, so it lives just long enough
  // for the forwarding below.
  std::unique_ptr<ILinkageParam, void (*)(ILinkageParam*)> copy(param->Clone(),
                                                                [](ILinkageParam* p) { p->Release(); });
  if (!copy) return;
  copy->SetValue("diagram_msg_id", msgId);
  view->ForwardLinkage(copy.get());
}

// ---- Pop-up view. ----

const int CDiagramPopView::kLinkageIds[4] = {kStockLinkage, kLayoutLinkage, kSortLinkage, kChartKindLinkage};

QX_BEGIN_MESSAGE_MAP(CDiagramPopView, CDiagramViewBase)
QX_ON_MESSAGE(WM_KEYDOWN, &CDiagramPopView::OnKeyDownMsg)
QX_END_MESSAGE_MAP()

CDiagramPopView::CDiagramPopView(CDiagramFactory* factory, CDiagramDataRequest* requests)
    : CDiagramViewBase(factory, requests),
      m_linkageIds(std::vector<int>(std::begin(kLinkageIds), std::end(kLinkageIds))) {}

// Unregister goes through the stored dialog pointer, so the dialog has to outlive the view's
// registration.
CDiagramPopView::~CDiagramPopView() {
  m_linkageIds.Unregister();
}

// The hexagon is not among them: it is reached from the square through a layout linkage.
BOOL CDiagramPopView::IsCreationLayout(const std::string& name) {
  return name == kJiangeSquare || name == kSort || name == kReactOfHistory || name == "ShortWizard" ||
         name == kDepthAnalysis;
}

void CDiagramPopView::ConnectEngine() {
  QX_CHECK_THREAD(m_thread);
  // Repeated calls do no harm, as Register returns at once when a dialog is already stored.
  m_linkageIds.Register(m_pOwner);
  CDiagramViewBase::ConnectEngine();
}

BOOL CDiagramPopView::CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName,
                                 const CodeInfo* code) {
  QX_CHECK_THREAD(m_thread);
  if (!CreateViewWindow(owner, id, WS_CHILD | WS_VISIBLE)) return FALSE;
  if (!IsCreationLayout(layoutName)) return TRUE;  // waits for a linkage
  StockUserInfo rec;
  // Without a code or an engine the record stays as constructed, and the layout is opened with
  // that.
  if (code != nullptr && m_pEngine != nullptr) m_pEngine->GetStockInfo(code, &rec);
  SwitchLayout(layoutName, &rec, FALSE);
  RequestData(nullptr, 1, 1);
  return TRUE;
}

void CDiagramPopView::OnLinkageMsg(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  if (param == nullptr) return;
  // What the dock view sends is dropped here, whatever its message id.
  if (param->GetString("view_from") == "DiagramDockView") return;
  switch (param->GetMsgId()) {
    case kSortLinkage:
      // A sort linkage matters only while the sort layout is on display.
      if (IsCurrentLayout(kSort)) ForwardLinkageAs(this, param, "10006");
      break;
    case kStockLinkage:
      OnStockLinkage(param);
      break;
    case kLayoutLinkage:
      OnLayoutLinkage(param);
      break;
    case kChartKindLinkage:
      ForwardLinkageAs(this, param, "1015");
      break;
    default:
      break;
  }
}

// The layout on display decides. The square and the hexagon get the linkage as a diagram message,
// history replay and depth analysis load the security, and other layouts ignore it.
void CDiagramPopView::OnStockLinkage(ILinkageParam* param) {
  const std::string layout = LayerName(m_pLayer);
  if (layout == kJiangeSquare || layout == kJiangeHexagon) {
    ForwardLinkageAs(this, param, "10001");
    return;
  }
  if (layout != kReactOfHistory && layout != kDepthAnalysis) return;
  const CodeInfo code = LinkageStockCode(param);
  StockUserInfo rec;
  // A security the engine does not know leaves the display as it is.
  if (m_pEngine == nullptr || !m_pEngine->GetStockInfo(&code, &rec)) return;
  StockUserInfo current;
  GetCurrentStock(current);
  // The security already on display is not requested again. Codes decide:
  // two securities may share a name.
  if (m_nCurIndex >= 0 && IsSameCode(&rec.m_ciStockCode, current.m_ciStockCode)) return;
  SetCurrentStock(&rec, TRUE);
  RequestData(&rec, 1, 0);
}

// Switches only between the square and the hexagon; neither is opened from another layout. History
// replay is not switched to either: its linkages, such as those CDialogHisToolBar sends, pass
// through only while that layout is on display.
void CDiagramPopView::OnLayoutLinkage(ILinkageParam* param) {
  const std::string name = param->GetString("diagram_layout_name");
  const std::string layout = LayerName(m_pLayer);
  if (name == kJiangeHexagon || name == kJiangeSquare) {
    if (layout != kJiangeHexagon && layout != kJiangeSquare) return;
    StockUserInfo rec;
    // Taken before the switch, because the token can still be read after the view itself has been
    // destroyed.
    const std::shared_ptr<const bool> alive = AliveToken();
    SwitchLayout(name, &rec, FALSE);
    // The diagram on display may answer the switch with a box whose loop
    // closes the page: the view is then gone.
    if (!*alive) return;
    // Comes after the switch, so that the layout just opened is the one to receive the linkage.
    ForwardLinkage(param);
  } else if (name == kReactOfHistory) {
    if (layout == kReactOfHistory) ForwardLinkage(param);
  }
}

void CDiagramPopView::OnOpenLayout(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  ForwardLinkage(param);
}

LRESULT CDiagramPopView::OnKeyDownMsg(WPARAM wParam, LPARAM lParam) {
  if (m_pLayer != nullptr) {
    // The low word of lParam is the repeat count, the high word holds the scan code and key flags.
    m_pLayer->OnKeyDown(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF),
                        static_cast<UINT>((lParam >> 16) & 0xFFFF));
  }
  return 0;
}

// ---- Trade view. ----

CDiagramTradeView::CDiagramTradeView(CDiagramFactory* factory, CDiagramDataRequest* requests)
    : CDiagramViewBase(factory, requests), m_linkageIds({kStockLinkage}) {}

CDiagramTradeView::~CDiagramTradeView() {
  m_linkageIds.Unregister();
}

void CDiagramTradeView::ConnectEngine() {
  QX_CHECK_THREAD(m_thread);
  m_linkageIds.Register(m_pOwner);
  CDiagramViewBase::ConnectEngine();
}

BOOL CDiagramTradeView::CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName,
                                   const CodeInfo* code) {
  QX_CHECK_THREAD(m_thread);
  if (!CreateViewWindow(owner, id, WS_CHILD | WS_VISIBLE)) return FALSE;
  StockUserInfo rec;
  if (code != nullptr && m_pEngine != nullptr) m_pEngine->GetStockInfo(code, &rec);
  // Unlike the pop-up view, any layout name is tried here, without the IsCreationLayout check.
  SwitchLayout(layoutName, &rec, TRUE);
  return TRUE;  // the first request follows the first linkage
}

void CDiagramTradeView::OnLinkageMsg(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  if (param == nullptr || param->GetMsgId() != kStockLinkage) return;
  // Only linkages naming this kind of view as their sender count; one without "view_from" is
  // ignored too.
  if (param->GetString("view_from") != "DiagramTradeView") return;
  const CodeInfo code = LinkageStockCode(param);
  StockUserInfo rec;
  const bool known = m_pEngine != nullptr && m_pEngine->GetStockInfo(&code, &rec);
  // An unknown security still leads to a request, with NULL in place of the record. The security
  // on display is not compared first, so choosing it again requests it again.
  RequestData(known ? &rec : nullptr, 1, 0);
}
