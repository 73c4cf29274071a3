/*
 * Turns a diagram name or a layout name into a view window with a diagram layer, then routes
 * securities, linkages and keys to that layer. The single view looks its name up in a table shared
 * by the live single views, builds a layout text from the result and loads it, or falls back to
 * the resolver. The K-line view switches to a stored layout and lets through one narrow kind of
 * linkage. In both, the window is made before the layer, and creation succeeds even when no layer
 * results, so later handlers have to cope with a null layer.
 */
#include "modules/diagram/views/single_view.h"

#include <pugixml.hpp>
#include <unordered_map>

#include "libs/linkage/draw_base_param.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/layout/layout_documents.h"
#include "modules/diagram/views/popup_view.h"

namespace {

// Names filed under the module "Chartwell". The first entry equals the module's own name, so its
// location reads "Chartwell.Chartwell".
const char* const kChartDiagrams[] = {"Chartwell",
                                      "DiagramFenshi",
                                      "DiagramNormalFenshi",
                                      "DiagramNormalKLine",
                                      "DiagramSpecialKLine",
                                      "DiagramCostDistribution",
                                      "DiagramComposition",
                                      "DiagramoMQTechKLine",
                                      "DiagramHisMemory",
                                      "DiagramCaeDynamicTick",
                                      "DiagramSingleKLine",
                                      "DiagramSingleFenShi",
                                      "DiagramStockOptionsMgr"};

// Names filed under the module "Tablion". A name added here must not also stand in the chart list,
// because this list is written second and would win.
const char* const kTableDiagrams[] = {"DiagramRStockTitle",
                                      "DiagramRStockTitleEx",
                                      "DiagramRStockForm",
                                      "DiagramRTick",
                                      "DiagramRFinance",
                                      "DiagramTrendDetail",
                                      "DiagramExitRight",
                                      "DiagramFenPrice",
                                      "DiagramInfo",
                                      "DiagramXXDL",
                                      "DiagramQuoteReport",
                                      "DiagramQuoteReportMini",
                                      "DiagramRLevelForm",
                                      "DiagramTradeStockForm",
                                      "DiagramSort",
                                      "DiagramSortUnit",
                                      "DiagramAgent",
                                      "DiagramLevelTicks",
                                      "DrawRTickHistory",
                                      "DiagramBuySellQue",
                                      "DiagramJiangeSquare",
                                      "DiagramJiangeHexagon",
                                      "DiagramDragonTigerView",
                                      "DiagramSkyMap",
                                      "DiagramIndex",
                                      "DiagramShortWizard",
                                      "DiagramInfoMini",
                                      "DiagramAnalyseReport",
                                      "DiagramBlockDescrip",
                                      "DiagramStockOptionsReport",
                                      "DiagramUnderlyingTitle",
                                      "Diagram3DModel",
                                      "DiagramVolatilityCones",
                                      "DiagramOptionTReport",
                                      "DiagramDeapInfo",
                                      "DiagramInvestmentScenarios",
                                      "DiagramAHReport",
                                      "DiagramOptionMonitorReport",
                                      "DiagramOptionMonitorTReport",
                                      "DiagramFutureReport"};

// Diagram name -> module while single views live: made by the first and
// freed by the last, so no static object outlives them or goes before them.
using DiagramTable = std::unordered_map<std::string, std::string>;
// Null whenever no single view lives, so the static lookups test it before use.
DiagramTable* g_pTable = nullptr;
int g_nSingleViews = 0;

void FillTable() {
  if (g_pTable == nullptr) g_pTable = new DiagramTable();
  for (const char* name : kChartDiagrams) (*g_pTable)[name] = "Chartwell";
  for (const char* name : kTableDiagrams) (*g_pTable)[name] = "Tablion";
}

// Takes the key data apart into repeat count and flags and joins them again for the parent:
// 0x01500001 splits into 1 and 0x0150 and comes out as 0x01500001.
LPARAM KeyLParam(LPARAM lParam) {
  const UINT repeat = static_cast<UINT>(lParam & 0xFFFF);
  const UINT flags = static_cast<UINT>((lParam >> 16) & 0xFFFF);
  return static_cast<LPARAM>(MAKELONG(repeat, flags));
}

}  // namespace

// ---- Single-diagram view. ----

QX_BEGIN_MESSAGE_MAP(CDiagramSingleView, CDiagramViewBase)
QX_ON_MESSAGE(WM_KEYDOWN, &CDiagramSingleView::OnKeyDownMsg)
QX_ON_MESSAGE(WM_SYSKEYDOWN, &CDiagramSingleView::OnSysKeyDownMsg)
QX_END_MESSAGE_MAP()

CDiagramSingleView::CDiagramSingleView(CDiagramFactory* factory, CDiagramDataRequest* requests)
    : CDiagramViewBase(factory, requests), m_pFactory(factory), m_pRequests(requests) {
  // The count is tested before it is raised, so only a view created while no other lives fills the
  // table.
  if (g_nSingleViews == 0) FillTable();
  ++g_nSingleViews;
}

CDiagramSingleView::~CDiagramSingleView() {
  // Lowered first, then tested: going from 2 to 1 keeps the table for the remaining view, going
  // from 1 to 0 frees it.
  if (--g_nSingleViews == 0) {
    delete g_pTable;
    g_pTable = nullptr;
  }
  // The window goes while the own layer is whole; then the layer.
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) DestroyWindow();
  // The base's pointer is only borrowed from m_ownLayer. It is cleared first so that the base
  // never holds the address of a deleted layer.
  m_pLayer = nullptr;
  m_ownLayer.reset();
}

// Returns a copy, so the result stays valid after the last view has freed the table.
std::string CDiagramSingleView::ModuleOf(const std::string& diagramName) {
  if (g_pTable == nullptr) return std::string();
  auto it = g_pTable->find(diagramName);
  return it != g_pTable->end() ? it->second : std::string();
}

size_t CDiagramSingleView::TableSize() {
  return g_pTable != nullptr ? g_pTable->size() : 0;
}

int CDiagramSingleView::LiveCount() {
  return g_nSingleViews;
}

// The location joins module and name with a dot: "DiagramRTick" in "Tablion" gives
// "Tablion.DiagramRTick".
std::string CDiagramSingleView::BuildDocument(const std::string& diagramName, const std::string& module) {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<root>\n<DiagramLayout>\n<Node>\n<Diagram caption=\"" +
         diagramName + "\" location=\"" + module + "." + diagramName +
         "\"></Diagram>\n</Node>\n</DiagramLayout>\n"
         "</root>\n";
}

BOOL CDiagramSingleView::CreateView(CQXBizDialog* owner, UINT id, const std::string& name, const CodeInfo*) {
  QX_CHECK_THREAD(m_thread);
  if (!CreateViewWindow(owner, id, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN)) return FALSE;
  const std::string module = ModuleOf(name);
  if (!module.empty()) {
    const std::string text = BuildDocument(name, module);
    pugi::xml_document doc;
    if (ParseLayoutText(text.data(), text.size(), doc, nullptr)) {
      auto layer = std::make_unique<CDiagramLayer>(name, m_pFactory, m_pRequests);
      // The layer is kept only if it loads. Otherwise it dies at the end of this block and
      // m_ownLayer stays null, which starts the fallback below.
      if (layer->Load(doc, this)) m_ownLayer = std::move(layer);
    }
  }
  // Reached by names outside the table and by table names whose built layout failed to parse or
  // load.
  if (!m_ownLayer) m_ownLayer = m_resolver.GetSingleDiagramLayer(name, this);
  m_pLayer = m_ownLayer.get();
  if (m_pLayer != nullptr) {
    // The holder is set before activation, so the layer already has it when it becomes active.
    m_pLayer->SetHolder(GetHolder());
    m_pLayer->Activate(TRUE);
  }
  return TRUE;  // the layer gets its security with the first OpenCode
}

BOOL CDiagramSingleView::GetKeyboardMode(KeyboardContext* ctx) {
  QX_CHECK_THREAD(m_thread);
  if (ctx == nullptr) return FALSE;
  // Replaces the low byte and keeps the high one: 0x0203 becomes 0x020B.
  ctx->mode = static_cast<uint16_t>((ctx->mode & 0xFF00) | 11);
  ctx->kind = 3;
  return TRUE;
}

// FALSE means there is no layer or no security. TRUE says only that the request was made, not that
// data came.
BOOL CDiagramSingleView::OpenCode(const StockUserInfo* stock) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr || stock == nullptr) return FALSE;
  SetCurrentStock(stock, TRUE);
  RequestData(stock, 1, 1);
  return TRUE;
}

void CDiagramSingleView::OnLinkageMsg(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  if (param == nullptr) return;
  const int id = param->GetMsgId();
  if (id == 1005) {
    ForwardLinkageAs(this, param, "1015");
  } else if (id == 10011) {
    ForwardLinkageAs(this, param, "1023");
  } else if (m_pLayer != nullptr) {
    // The items are copied into a parameter object on the stack, so the diagrams may use it only
    // during the SendDiagramMsg call.
    CDrawBaseParam values;
    int position = -1;
    // Position starts at -1 so that the body runs at least once, and 0 ends the walk. The test
    // comes after the item is stored, so an item delivered together with position 0 still counts;
    // empty keys are skipped.
    while (position != 0) {
      std::string key;
      std::string value;
      param->GetNextItem(&position, &key, &value);
      if (!key.empty()) values.SetString(key, value);
    }
    m_pLayer->SendDiagramMsg(id, static_cast<IDrawBaseParam*>(&values));
  }
}

// The layer has first claim on the key. The parent gets it when the layer declines it or when
// there is no layer.
void CDiagramSingleView::Key(UINT message, WPARAM wParam, LPARAM lParam) {
  const UINT key = static_cast<UINT>(wParam);
  if (m_pLayer != nullptr && m_pLayer->OnKeyDown(key, static_cast<UINT>(lParam & 0xFFFF),
                                                 static_cast<UINT>((lParam >> 16) & 0xFFFF)))
    return;
  if (HWND parent = ::GetParent(m_hWnd)) ::SendMessageA(parent, message, wParam, KeyLParam(lParam));
}

LRESULT CDiagramSingleView::OnKeyDownMsg(WPARAM wParam, LPARAM lParam) {
  Key(WM_VIEW_KEY, wParam, lParam);
  return 0;
}

// Differs from the plain key handler only in the message sent on, which lets the parent tell the
// two kinds apart.
LRESULT CDiagramSingleView::OnSysKeyDownMsg(WPARAM wParam, LPARAM lParam) {
  Key(WM_VIEW_SYSKEY, wParam, lParam);
  return 0;
}

// ---- K-line view of the oMQ page. ----

QX_BEGIN_MESSAGE_MAP(CDiagramoMQKLineView, CDiagramViewBase)
QX_ON_MESSAGE(WM_KEYDOWN, &CDiagramoMQKLineView::OnKeyDownMsg)
QX_ON_MESSAGE(WM_SYSKEYDOWN, &CDiagramoMQKLineView::OnKeyDownMsg)
QX_END_MESSAGE_MAP()

CDiagramoMQKLineView::CDiagramoMQKLineView(CDiagramFactory* factory, CDiagramDataRequest* requests)
    : CDiagramViewBase(factory, requests), m_linkageIds({10003}) {}

CDiagramoMQKLineView::~CDiagramoMQKLineView() {
  // Undoes the registration made in ConnectEngine while the base part of the view still exists.
  m_linkageIds.Unregister();
}

void CDiagramoMQKLineView::ConnectEngine() {
  QX_CHECK_THREAD(m_thread);
  m_linkageIds.Register(m_pOwner);
  CDiagramViewBase::ConnectEngine();
}

BOOL CDiagramoMQKLineView::CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName,
                                      const CodeInfo* code) {
  QX_CHECK_THREAD(m_thread);
  if (!CreateViewWindow(owner, id, WS_CHILD | WS_VISIBLE)) return FALSE;
  StockUserInfo rec;
  // The null tests come first, so the engine is asked only when both it and a code are there. When
  // the security is unknown, the layout is still switched with the record as it stands, but no
  // data is requested.
  const bool known = code != nullptr && m_pEngine != nullptr && m_pEngine->GetStockInfo(code, &rec);
  // Opened on a security the engine knows, the chart asks for its data at
  // once: nothing else on the page would make it ask.
  if (SwitchLayout(layoutName, &rec, TRUE) != nullptr && known) RequestData(&rec, 1, 1);
  return TRUE;
}

// Id, sending view and layout name must all match exactly; a linkage that differs in one of them
// is dropped.
void CDiagramoMQKLineView::OnLinkageMsg(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  if (param == nullptr || param->GetMsgId() != 10003) return;
  if (param->GetString("view_from") != "DiagramoMQView") return;
  if (param->GetString("diagram_layout_name") != "DiagramoMQTechKLine") return;
  ForwardLinkage(param);
}

// Serves both plain and system keys. The layer's answer is ignored and unused keys are not passed
// to the parent, unlike in the single view.
LRESULT CDiagramoMQKLineView::OnKeyDownMsg(WPARAM wParam, LPARAM lParam) {
  if (m_pLayer != nullptr) {
    m_pLayer->OnKeyDown(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF),
                        static_cast<UINT>((lParam >> 16) & 0xFFFF));
  }
  return 0;
}
