/*
 * Keeps a list of securities with a current index and one active layer, and ties them to the quote
 * engine, the owner dialog and the window. Choosing a security moves the index and can send the
 * record through RequestData to the layer, after which the window repaints at once. SwitchLayout
 * replaces the active layer, which from then on gets the painting, sizing and mouse input. Engine
 * notices arrive once ConnectEngine has added the sink; they resolve the list again and repeat the
 * request. A shared alive flag lets a call that runs diagram code notice that the view was
 * destroyed meanwhile.
 */
#include "modules/diagram/views/diagram_view_base.h"

#include <strings.h>
#include <algorithm>
#include <cstring>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/region_node.h"
#include "libs/linkage/draw_base_param.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/input.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/diagram/core/diagram_data_request.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"

namespace {

// Filled under the layer on every draw, so whatever the layer leaves unpainted shows black.
constexpr COLORREF kViewBack = RGB(0, 0, 0);
constexpr int kBroadcastStockLinkage = 10001;

// The quote configuration's network settings, looked up once per module.
INetConfig* g_pNetConfig = nullptr;
// Kept apart from the pointer, so that a lookup that found nothing is remembered too and not
// repeated.
BOOL g_bNetConfigLookedUp = FALSE;

INetConfig* ViewNetConfig() {
  if (!g_bNetConfigLookedUp) {
    g_bNetConfigLookedUp = TRUE;
    auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
    g_pNetConfig = config != nullptr ? config->GetNetConfig() : nullptr;
  }
  return g_pNetConfig;
}

// Compares the whole code field, the bytes behind a terminator included, so equal texts match only
// when the rest of the field is equal as well.
bool SameCode(const CodeInfo& a, const CodeInfo& b) {
  return a.m_wType == b.m_wType && std::memcmp(a.m_cCode, b.m_cCode, sizeof a.m_cCode) == 0;
}

// A record without a name counts as unresolved: UpdateStockInfo and SetCurrentStock leave it out
// of the list.
bool HasName(const StockUserInfo& stock) {
  return stock.m_cStockName[0] != '\0';
}

// These two names share one place in the layout history, see PushHistory.
bool IsChartName(const std::string& name) {
  return name == "FenShiChart" || name == "TechAnalysis";
}

bool IsF10Name(const std::string& name) {
  return name == "F10Info" || name == "F10InfoFullScreen";
}

}  // namespace

// With lookedUp TRUE the given pointer is used as it is, even null. With FALSE the next
// ViewNetConfig call looks the settings up again and overwrites it. The setting is shared by the
// views of the module.
void CDiagramViewBase::SetNetConfigForViews(INetConfig* config, BOOL lookedUp) {
  g_pNetConfig = config;
  g_bNetConfigLookedUp = lookedUp;
}

// The engine is looked up here, but no sink is added before ConnectEngine. The lookup may give
// null, so the engine is tested before each use.
CDiagramViewBase::CDiagramViewBase(CDiagramFactory* factory, CDiagramDataRequest* requests)
    : m_pEngine(HostGetObjectAs<IQXFVEngine>("Folvane.QXFVEngine")), m_resolver(this, factory, requests) {}

// The flag is cleared first: a SwitchLayout or RefreshLayer still on the stack holds its own
// reference to it and must see that the members are gone.
CDiagramViewBase::~CDiagramViewBase() {
  *m_alive = false;
  // The window goes while this object is whole, so that the sink is ended
  // by this class and not left with the engine.
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) DestroyWindow();
  // Needed when there was no window to destroy; otherwise DestroyWindow has already removed the
  // sink and set the handle to 0.
  if (m_pEngine != nullptr && m_sinkHandle != 0) m_pEngine->RemoveSink(m_sinkHandle);
  m_sinkHandle = 0;
  m_pCaptureHolder = nullptr;
  m_pLayer = nullptr;
  ReleaseBackBuffer();
}

// ---- Slots ----

void CDiagramViewBase::ConnectEngine() {
  QX_CHECK_THREAD(m_thread);
  // A handle other than 0 means the sink is in place, so a second call does not register the view
  // twice.
  if (m_pEngine == nullptr || m_sinkHandle != 0) return;
  m_sinkHandle = m_pEngine->AddSink(this, nullptr, "", 1);
}

BOOL CDiagramViewBase::CreateView(CQXBizDialog*, UINT, const std::string&, const CodeInfo*) {
  QX_CHECK_THREAD(m_thread);
  return TRUE;
}

// The owner is stored before Create, so that code running during the creation already finds it.
// The window starts with an empty rectangle; a later size message brings the real layout.
BOOL CDiagramViewBase::CreateViewWindow(CQXBizDialog* owner, UINT id, DWORD style) {
  m_pOwner = owner;
  HWND parent = owner != nullptr ? owner->m_hWnd : nullptr;
  const RECT empty{0, 0, 0, 0};
  return Create(nullptr, "", style, empty, parent, id);
}

// Null is ignored and does not release the capture. Without a window the holder is still
// remembered, but no mouse capture is taken.
void CDiagramViewBase::SetCaptureHolder(ICaptureClient* holder) {
  QX_CHECK_THREAD(m_thread);
  if (holder == nullptr) return;
  m_pCaptureHolder = holder;
  if (m_hWnd != nullptr) ::SetCapture(m_hWnd);
}

void CDiagramViewBase::ReleaseCaptureHolder() {
  QX_CHECK_THREAD(m_thread);
  if (m_pCaptureHolder == nullptr) return;
  // Forgotten before it is told, so that a release from inside its call
  // does not tell it twice.
  ICaptureClient* holder = m_pCaptureHolder;
  m_pCaptureHolder = nullptr;
  holder->OnCaptureReleased();
  // Asked after the holder's call, which may have given the capture to another window; that one
  // must keep it.
  if (m_hWnd != nullptr && ::GetCapture() == m_hWnd) ::ReleaseCapture();
}

void CDiagramViewBase::OnViewActivate(BOOL) {}

// Does nothing without a layer. Otherwise the repaint is done before the call returns, so the
// painting code runs inside the caller.
void CDiagramViewBase::RequestData(const StockUserInfo* stock, int flag1, int flag2) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr) return;
  // The layer hands the record to its diagrams for the call only.
  m_pLayer->GetRequestData(const_cast<StockUserInfo*>(stock), flag1, flag2);
  RedrawNow();
}

void CDiagramViewBase::SetStockList(const std::vector<StockUserInfo>& list) {
  QX_CHECK_THREAD(m_thread);
  // A copy first: `list` may be this view's own list.
  std::vector<StockUserInfo> copy(list.size());
  for (size_t i = 0; i < list.size(); ++i) copy[i].CopyFrom(&list[i]);
  m_stocks.swap(copy);
  // Also set for an empty list; the readers check the index against the list's size.
  m_nCurIndex = 0;
}

// Takes the codes out of the list, lets the engine resolve them and keeps the records that have a
// name. Without an engine the list ends up empty.
void CDiagramViewBase::UpdateStockInfo() {
  QX_CHECK_THREAD(m_thread);
  if (m_stocks.empty()) return;
  std::vector<CodeInfo> codes;
  codes.reserve(m_stocks.size());
  for (const StockUserInfo& stock : m_stocks) codes.push_back(stock.m_ciStockCode);
  m_stocks.clear();
  std::vector<StockUserInfo> resolved;
  if (m_pEngine != nullptr) m_pEngine->ResolveCodes(codes, resolved, 0);
  for (const StockUserInfo& stock : resolved) {
    if (HasName(stock)) m_stocks.push_back(stock);
  }
  // The index is kept only if the count is unchanged. With 5 codes and 4 named answers it goes
  // back to 0 and the error is logged; with 5 named answers the same position stays current.
  if (m_stocks.size() != codes.size()) {
    m_nCurIndex = 0;
    QXLOG(LOG_LEVEL_ERROR, "代码表发生重大变化，相邻代码区别太大。");
  }
}

int CDiagramViewBase::GetStockList(std::vector<StockUserInfo>& out) {
  QX_CHECK_THREAD(m_thread);
  // `out` may be the view's own list, which needs no copy.
  if (&out != &m_stocks) out = m_stocks;
  return static_cast<int>(m_stocks.size());
}

// Makes the first record with the same market type and code current. With loadMarket the list is
// first replaced by the named records of the code's market; without it the present list is
// searched, and a code that is not found leaves the index as it was.
void CDiagramViewBase::SetCurrentStock(const StockUserInfo* stock, BOOL loadMarket) {
  QX_CHECK_THREAD(m_thread);
  if (stock == nullptr) return;
  const CodeInfo code = stock->m_ciStockCode;  // `stock` may lie in the list that is replaced
  if (loadMarket) {
    m_nCurIndex = 0;
    m_stocks.clear();
    std::vector<StockUserInfo> market;
    if (m_pEngine != nullptr) m_pEngine->GetStockUserInfo(code.m_wType, market, 0, 0);
    for (const StockUserInfo& record : market) {
      if (HasName(record)) m_stocks.push_back(record);
    }
  }
  for (size_t i = 0; i < m_stocks.size(); ++i) {
    if (SameCode(m_stocks[i].m_ciStockCode, code)) {
      m_nCurIndex = static_cast<int>(i);
      return;
    }
  }
  // A market loaded without the security: no record of the list stands for
  // it, so none is current (the first one would be another security).
  if (loadMarket) m_nCurIndex = -1;
}

// Null means that nothing changed: the list is empty or the clamped index is already current. With
// 10 records, index 12 becomes 9 and gives the last record, or null if 9 was current. The pointer
// leads into the list and is good until the list is replaced.
StockUserInfo* CDiagramViewBase::GoToIndex(int index) {
  QX_CHECK_THREAD(m_thread);
  if (m_stocks.empty()) return nullptr;
  index = std::clamp(index, 0, static_cast<int>(m_stocks.size()) - 1);
  if (index == m_nCurIndex) return nullptr;
  m_nCurIndex = index;
  return &m_stocks[static_cast<size_t>(index)];
}

// Unlike GoToIndex, this refuses an index out of range and accepts the current one, so selecting
// it again repeats the request.
BOOL CDiagramViewBase::SelectIndex(int index, BOOL request) {
  QX_CHECK_THREAD(m_thread);
  if (index < 0 || index >= static_cast<int>(m_stocks.size())) return FALSE;
  m_nCurIndex = index;
  if (request) RequestData(&m_stocks[static_cast<size_t>(index)], 1, 0);
  return TRUE;
}

// The first match wins. A code that is not in the list leaves the current index alone and sends no
// request.
BOOL CDiagramViewBase::SelectCode(const StockUserInfo* stock, BOOL request) {
  QX_CHECK_THREAD(m_thread);
  if (stock == nullptr) return FALSE;
  for (size_t i = 0; i < m_stocks.size(); ++i) {
    if (!SameCode(m_stocks[i].m_ciStockCode, stock->m_ciStockCode)) continue;
    m_nCurIndex = static_cast<int>(i);
    if (request) RequestData(&m_stocks[i], 1, 0);
    return TRUE;
  }
  return FALSE;
}

// Everything that can refuse comes first: an unknown layer or a diagram that objects gives null
// and leaves the old layer active. If the layer is active already it is returned at once, without
// a new layout or chart message. A null `stock` stands for the current security.
CDiagramLayer* CDiagramViewBase::SwitchLayout(const std::string& name, const StockUserInfo* stock,
                                              BOOL keepHistory) {
  QX_CHECK_THREAD(m_thread);
  CodeInfo code;
  if (stock != nullptr) {
    code = stock->m_ciStockCode;
  } else {
    StockUserInfo current;
    GetCurrentStock(current);
    code = current.m_ciStockCode;
  }
  // List layouts are looked up with an empty code, whatever security is current.
  if (IsListLayout(name)) code = CodeInfo();
  CDiagramLayer* layer = m_resolver.GetLayer(name, &code);
  if (layer == nullptr) return nullptr;
  if (layer == m_pLayer) return layer;
  if (m_pLayer != nullptr) {
    CDrawBaseParam ask;
    // A reference of its own, since m_alive goes away with the view.
    const std::shared_ptr<bool> alive = m_alive;
    m_pLayer->SendDiagramMsg(DIAGRAM_MSG_MAY_LEAVE, static_cast<IDrawBaseParam*>(&ask));
    // A diagram may answer with a box whose loop closes the page.
    if (!*alive) return nullptr;
    // A diagram objects by setting "return" to 1 in the parameter; no entry counts as 0 and lets
    // the switch go on.
    if (ask.GetInt("return", 0) == 1) return nullptr;
    m_pLayer->Activate(FALSE);
    if (keepHistory) PushHistory(layer->GetName(), m_pLayer->GetName());
  }
  m_pLayer = layer;
  // The holder is set before the diagrams are reattached and activated, so that it is in place
  // when they run.
  m_pLayer->SetHolder(GetHolder());
  // Stays all zero without a window. The layer is then laid out at 0 by 0 and again by OnSize once
  // a real size arrives.
  RECT client{};
  if (m_hWnd != nullptr) GetClientRect(&client);
  m_pLayer->ReattachDiagrams();
  m_pLayer->RestoreActiveTabs();
  m_pLayer->Activate(TRUE);
  m_pLayer->Layout(0, 0, client.right - client.left, client.bottom - client.top);
  // Remembered so that OnSize skips a size this layer already has.
  m_nLastWidth = client.right - client.left;
  m_nLastHeight = client.bottom - client.top;
  // The requested name decides, not the layer's own. "HKClickQuote" counts as the kind
  // "FenShiChart" and sends "1", "TechAnalysis" sends "2"; other names send nothing and keep the
  // last chart kind.
  const char* techType = nullptr;
  if (name == "FenShiChart" || name == "HKClickQuote") {
    m_strChartKind = "FenShiChart";
    techType = "1";
  } else if (name == "TechAnalysis") {
    m_strChartKind = "TechAnalysis";
    techType = "2";
  }
  if (techType != nullptr) {
    CDrawBaseParam kind;
    kind.SetString("tech_type", techType);
    m_pLayer->SendDiagramMsg(DIAGRAM_MSG_CHART_KIND, static_cast<IDrawBaseParam*>(&kind));
  }
  if (m_hWnd != nullptr) Invalidate(FALSE);
  return m_pLayer;
}

BOOL CDiagramViewBase::GetKeyboardMode(KeyboardContext*) {
  QX_CHECK_THREAD(m_thread);
  return FALSE;
}

BOOL CDiagramViewBase::OnKeyboardCommand(int, int) {
  QX_CHECK_THREAD(m_thread);
  return FALSE;
}

BOOL CDiagramViewBase::OpenCode(const StockUserInfo*) {
  QX_CHECK_THREAD(m_thread);
  return FALSE;
}

void CDiagramViewBase::OnLinkageMsg(ILinkageParam*) {}

void CDiagramViewBase::OnFrameNotify4(LPARAM) {}

void CDiagramViewBase::OnOpenLayout(ILinkageParam*) {}

// ---- Other operations ----

void CDiagramViewBase::GetCurrentStock(StockUserInfo& out) const {
  QX_CHECK_THREAD(m_thread);
  if (m_nCurIndex >= 0 && m_nCurIndex < static_cast<int>(m_stocks.size())) {
    out = m_stocks[static_cast<size_t>(m_nCurIndex)];
  } else {
    // Reached with an index of -1 or an empty list, so the caller gets a blank record and not a
    // stale one.
    out.Reset();
  }
}

// Stricter than the copying form: a record with an empty code gives null too. The pointer leads
// into the list, so it must not be kept across a call that replaces the list.
StockUserInfo* CDiagramViewBase::GetCurrentStock() {
  QX_CHECK_THREAD(m_thread);
  if (m_nCurIndex < 0 || m_nCurIndex >= static_cast<int>(m_stocks.size())) return nullptr;
  StockUserInfo& current = m_stocks[static_cast<size_t>(m_nCurIndex)];
  return current.m_cCode[0] != '\0' ? &current : nullptr;
}

BOOL CDiagramViewBase::IsCurrentLayout(const std::string& name) const {
  QX_CHECK_THREAD(m_thread);
  return m_pLayer != nullptr && m_pLayer->GetName() == name;
}

// Opens the active layout again for the current security and repeats the request. FALSE means that
// the view was destroyed on the way and the caller must not touch it; having no layer counts as
// success.
BOOL CDiagramViewBase::RefreshLayer() {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr) return TRUE;
  StockUserInfo rec;
  GetCurrentStock(rec);
  std::string name = m_pLayer->GetName();
  // This layout is not reopened under its own name: without a code it becomes "QuoteReport", with
  // one "FenShiChart".
  if (strcasecmp(name.c_str(), "HKClickQuote") == 0) {
    name = CodeInfoToText(rec.m_ciStockCode).empty() ? "QuoteReport" : "FenShiChart";
  }
  const std::shared_ptr<bool> alive = m_alive;
  // FALSE keeps the refresh out of the history. If the switch is refused, the old layer stays and
  // gets the request below.
  CDiagramLayer* layer = SwitchLayout(name, &rec, FALSE);
  if (!*alive) return FALSE;
  if (layer != nullptr) m_pLayer = layer;
  RequestData(&rec, 1, 1);
  QXLOG(LOG_LEVEL_DEBUG, "--- 切换布局到 m_pLayout=%p", static_cast<void*>(m_pLayer));
  return TRUE;
}

// Moves the left layout to the end of the history and takes out the one being opened, so neither
// appears twice. With "SkyMap", "BlockMonitor" in the history, going from "AHRelated" to "SkyMap"
// leaves "BlockMonitor", "AHRelated". Opening the home layout empties it.
void CDiagramViewBase::PushHistory(const std::string& newName, const std::string& oldName) {
  QX_CHECK_THREAD(m_thread);
  if (newName == m_strHomeLayout) {
    m_history.clear();
    return;
  }
  std::erase(m_history, oldName);
  m_history.push_back(oldName);
  std::erase(m_history, newName);
  // The two charts, and likewise the two F10 layouts, replace each other. With "QuoteReport" in
  // the history, going from "FenShiChart" to "TechAnalysis" first adds "FenShiChart" and then
  // removes it here, so the way back leads to "QuoteReport".
  bool (*sameSlot)(const std::string&) = nullptr;
  if (IsChartName(newName)) sameSlot = &IsChartName;
  if (IsF10Name(newName)) sameSlot = &IsF10Name;
  if (sameSlot != nullptr) {
    auto first = std::find_if(m_history.begin(), m_history.end(), sameSlot);
    if (first != m_history.end()) m_history.erase(first);
  }
}

// `out` is left untouched when the history is empty.
BOOL CDiagramViewBase::PopHistory(std::string& out) {
  QX_CHECK_THREAD(m_thread);
  if (m_history.empty()) return FALSE;
  out = m_history.back();
  m_history.pop_back();
  return TRUE;
}

// Turns a linkage parameter into a diagram message: its "diagram_msg_id" gives the message number,
// and its entries are copied without filtering by key.
void CDiagramViewBase::ForwardLinkage(ILinkageParam* param) {
  QX_CHECK_THREAD(m_thread);
  if (param == nullptr) return;
  const int msgId = param->GetLong("diagram_msg_id");
  if (m_pLayer == nullptr) return;
  CDrawBaseParam values;
  // -1 starts the walk and also gets the loop past its first test.
  int position = -1;
  while (position != 0) {
    std::string key;
    std::string value;
    param->GetNextItem(&position, &key, &value);
    // An empty map answers with an empty key; the last entry comes with
    // position 0 and is still taken.
    if (!key.empty()) values.SetString(key, value);
  }
  m_pLayer->SendDiagramMsg(msgId, static_cast<IDrawBaseParam*>(&values));
}

// Posts the market type, as decimal text, and the code to the owner. Nothing is posted without an
// owner, a current record or a code.
void CDiagramViewBase::BroadcastCurrentStock() {
  QX_CHECK_THREAD(m_thread);
  if (m_pOwner == nullptr) return;
  if (m_nCurIndex < 0 || m_nCurIndex >= static_cast<int>(m_stocks.size())) return;
  const StockUserInfo& current = m_stocks[static_cast<size_t>(m_nCurIndex)];
  const std::string code = GetStockCode(current);
  if (code.empty()) return;
  CLinkageParam param;
  param.SetValue("mark_type", std::to_string(current.m_ciStockCode.m_wType));
  param.SetValue("stock_code", code);
  m_pOwner->PostLinkageMsg(kBroadcastStockLinkage, &param);
}

// The comparison is exact, upper and lower case included.
BOOL CDiagramViewBase::IsListLayout(const std::string& name) {
  static const char* const kListLayouts[] = {
      "QuoteReport",           "StockAndInfo", "Composition", "AnalyseReport", "BlockMonitor",
      "AnalyseOption",         "AHRelated",    "SkyMap",      "DiagramSort",   "HKStockConnect",
      "StockShareIndexMonitor"};
  for (const char* list : kListLayouts) {
    if (name == list) return TRUE;
  }
  return FALSE;
}

// ---- Engine ----

int CDiagramViewBase::OnNotice(const FolvaneNotice* notice) {
  QX_CHECK_THREAD(m_thread);
  // Notices that come before the first layer are dropped with 0.
  if (notice == nullptr || m_pLayer == nullptr) return 0;
  // The three tests do not exclude each other; a notice that meets several runs each of the steps.
  if (notice->type == FOLVANE_NOTICE_ENGINE_INIT) OnMarketOpen(notice);
  if (notice->type == FOLVANE_NOTICE_CODE_TABLE) {
    // Must come before the current record is read, because it replaces the records and may reset
    // the index.
    UpdateStockInfo();
    StockUserInfo current;
    GetCurrentStock(current);
    RequestData(&current, 1, 1);
  }
  if (CDiagramDataRequest::NeedInit(notice)) {
    UpdateStockInfo();
    StockUserInfo current;
    GetCurrentStock(current);
    RequestData(&current, 1, 1);
  }
  return 1;
}

int CDiagramViewBase::OnData(const void*, intptr_t, int) {
  QX_CHECK_THREAD(m_thread);
  return 0;
}

// Resets the layer at most once per view, for the quote server's own notice. The flag is set only
// after the reset, so a notice from another server does not use up the chance.
void CDiagramViewBase::OnMarketOpen(const FolvaneNotice* notice) {
  if (m_bMarketOpenReset || m_pLayer == nullptr) return;
  INetConfig* net = ViewNetConfig();
  if (net == nullptr || notice->serverType != net->GetQuoteServerType()) return;
  m_pLayer->OnMarketOpen();
  RedrawNow();
  m_bMarketOpenReset = TRUE;
}

BOOL CDiagramViewBase::DestroyWindow() {
  QX_CHECK_THREAD(m_thread);
  // The sink goes before the window, so that no notice reaches a view whose window is being torn
  // down.
  if (m_pEngine != nullptr && m_sinkHandle != 0) m_pEngine->RemoveSink(m_sinkHandle);
  m_sinkHandle = 0;
  return qx::CWnd::DestroyWindow();
}

// Repeats the sink removal because a window destroyed along with its parent does not pass through
// DestroyWindow above. The capture holder is forgotten without being told.
void CDiagramViewBase::OnDestroy() {
  if (m_pEngine != nullptr && m_sinkHandle != 0) m_pEngine->RemoveSink(m_sinkHandle);
  m_sinkHandle = 0;
  m_pCaptureHolder = nullptr;
  ReleaseBackBuffer();
  qx::CWnd::OnDestroy();
}

// ---- What the layers ask ----

IDiagramHolder* CDiagramViewBase::GetHolder() {
  // A holder set explicitly comes first, then the adapter around the owner dialog; null if there
  // is neither.
  QX_CHECK_THREAD(m_thread);
  if (m_pHolder != nullptr) return m_pHolder;
  return m_pOwner != nullptr ? &m_ownerHolder : nullptr;
}

void CDiagramViewBase::SetStockList(const std::vector<StockUserInfo>* list) {
  QX_CHECK_THREAD(m_thread);
  if (list != nullptr) SetStockList(*list);
}

// Null asks for the count alone.
int CDiagramViewBase::GetStockList(std::vector<StockUserInfo>* out) {
  QX_CHECK_THREAD(m_thread);
  if (out == nullptr) return static_cast<int>(m_stocks.size());
  return GetStockList(*out);
}

int CDiagramViewBase::SetCaptureClient(ICaptureClient* client) {
  QX_CHECK_THREAD(m_thread);
  // Stricter than SetCaptureHolder: without a window the client is refused and not remembered.
  if (client == nullptr || m_hWnd == nullptr) return 0;
  SetCaptureHolder(client);
  return 1;
}

int CDiagramViewBase::ReleaseCaptureClient() {
  QX_CHECK_THREAD(m_thread);
  if (m_pCaptureHolder == nullptr) return 0;
  ReleaseCaptureHolder();
  return 1;
}

void CDiagramViewBase::Repaint(BOOL erase) {
  QX_CHECK_THREAD(m_thread);
  // Only marks the window; the painting waits for the next paint message, unlike RedrawNow.
  if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, erase);
}

// The caller must give the context back through ReleaseViewDC.
HDC CDiagramViewBase::GetViewDC() {
  QX_CHECK_THREAD(m_thread);
  return m_hWnd != nullptr ? ::GetDC(m_hWnd) : nullptr;
}

void CDiagramViewBase::ReleaseViewDC(HDC hdc) {
  QX_CHECK_THREAD(m_thread);
  if (hdc != nullptr) ::ReleaseDC(m_hWnd, hdc);
}

// The adapter reads the view's owner at each call and keeps no copy. Without an owner the handles
// and pointers are null and the linkage calls give -1.
HWND CDiagramViewBase::COwnerHolder::GetHolderHwnd() {
  return m_pView->m_pOwner != nullptr ? m_pView->m_pOwner->m_hWnd : nullptr;
}

int CDiagramViewBase::COwnerHolder::SendLinkageMsg(int msgId, ILinkageParam* param) {
  return m_pView->m_pOwner != nullptr ? m_pView->m_pOwner->SendLinkageMsg(msgId, param) : -1;
}

int CDiagramViewBase::COwnerHolder::PostLinkageMsg(int msgId, ILinkageParam* param) {
  return m_pView->m_pOwner != nullptr ? m_pView->m_pOwner->PostLinkageMsg(msgId, param) : -1;
}

IMainWnd* CDiagramViewBase::COwnerHolder::GetMainWnd() {
  return m_pView->m_pOwner != nullptr ? m_pView->m_pOwner->GetMainWnd() : nullptr;
}

IBizOwner* CDiagramViewBase::COwnerHolder::GetOwner() {
  // The qualified name calls the dialog's own GetOwner and bypasses any override.
  return m_pView->m_pOwner != nullptr ? m_pView->m_pOwner->CQXBizDialog::GetOwner() : nullptr;
}

// ---- Painting and window messages ----

void CDiagramViewBase::RedrawNow() {
  if (m_hWnd == nullptr) return;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
}

void CDiagramViewBase::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  // BeginPaint and EndPaint run even if there is nothing to draw, since they validate the update
  // area; otherwise paint messages would keep coming.
  if (dc != nullptr) OnDraw(dc);
  EndPaint(m_hWnd, &ps);
}

// Reuses the buffer while the size is exactly the same. On failure nothing half-made stays behind,
// and OnDraw paints straight to the target.
bool CDiagramViewBase::EnsureBackBuffer(HDC dc, int width, int height) {
  if (m_backDc != nullptr && m_backSize.cx == width && m_backSize.cy == height) return true;
  ReleaseBackBuffer();
  m_backDc = CreateCompatibleDC(dc);
  if (m_backDc == nullptr) return false;
  // Made from `dc` and not from the new memory context, which still holds a monochrome bitmap and
  // would give a monochrome buffer.
  m_backBitmap = CreateCompatibleBitmap(dc, width, height);
  if (m_backBitmap == nullptr) {
    ReleaseBackBuffer();
    return false;
  }
  m_backOld = SelectObject(m_backDc, m_backBitmap);
  m_backSize = SIZE{width, height};
  return true;
}

// The old bitmap is selected back first, because a bitmap cannot be deleted while a context holds
// it. Each part is tested, so this also clears up a partly built buffer.
void CDiagramViewBase::ReleaseBackBuffer() {
  if (m_backDc != nullptr && m_backOld != nullptr) SelectObject(m_backDc, m_backOld);
  if (m_backBitmap != nullptr) DeleteObject(m_backBitmap);
  if (m_backDc != nullptr) DeleteDC(m_backDc);
  m_backDc = nullptr;
  m_backBitmap = nullptr;
  m_backOld = nullptr;
  m_backSize = SIZE{0, 0};
}

void CDiagramViewBase::OnDraw(HDC dc) {
  if (m_pLayer == nullptr || dc == nullptr) return;
  RECT client{};
  GetClientRect(&client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // Only what the target shows is drawn again: the paint's update area.
  RECT area = client;
  RECT box{};
  const int kind = GetClipBox(dc, &box);
  if (kind == NULLREGION) return;
  // On ERROR the whole client area is drawn; a clip box outside the client area means there is
  // nothing to draw.
  if (kind != ERROR && !IntersectRect(&area, &client, &box)) return;
  const bool buffered =
      PaintsThroughBackBuffer() && width > 0 && height > 0 && EnsureBackBuffer(dc, width, height);
  HDC target = buffered ? m_backDc : dc;
  // The memory context starts every paint as a fresh one would.
  const int saved = SaveDC(target);
  // Keeps the layer's drawing inside the update area; the buffer covers the whole client area and
  // would not limit it.
  IntersectClipRect(target, area.left, area.top, area.right, area.bottom);
  HBRUSH back = CreateSolidBrush(kViewBack);
  FillRect(target, &area, back);
  DeleteObject(back);
  m_pLayer->Draw(target, area);
  m_pLayer->DrawAfter(target, area);
  RestoreDC(target, saved);
  if (buffered) {
    // Both sides use the same coordinates. For an update area from (100, 50) to (300, 150), 200 by
    // 100 pixels are copied to (100, 50); the rest of the buffer may be out of date and is not
    // shown.
    BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, m_backDc, area.left,
           area.top, SRCCOPY);
  }
}

void CDiagramViewBase::OnSize(UINT type, int cx, int cy) {
  qx::CWnd::OnSize(type, cx, cy);
  // Without a layer the size is not remembered; SwitchLayout reads the client area itself.
  if (m_pLayer == nullptr || (cx == m_nLastWidth && cy == m_nLastHeight)) return;
  m_pLayer->Layout(0, 0, cx, cy);
  m_nLastWidth = cx;
  m_nLastHeight = cy;
}

void CDiagramViewBase::OnMouseMove(UINT flags, int x, int y) {
  if (m_pLayer != nullptr) m_pLayer->OnMouseEvent(LAYER_MOUSE_MOVE, flags, x, y);
}

void CDiagramViewBase::OnLButtonDown(UINT flags, int x, int y) {
  if (m_pLayer != nullptr) m_pLayer->OnMouseEvent(LAYER_MOUSE_LDOWN, flags, x, y);
}

void CDiagramViewBase::OnLButtonUp(UINT flags, int x, int y) {
  RECT client{};
  GetClientRect(&client);
  const POINT point{x, y};
  // The right and bottom edges count as outside: in a client area 100 wide, x = 99 is in and x =
  // 100 is out. A release outside ends the capture and is not reported to the layer.
  if (!PtInRect(&client, point)) {
    ReleaseCaptureHolder();
    return;
  }
  if (m_pLayer != nullptr) m_pLayer->OnMouseEvent(LAYER_MOUSE_LUP, flags, x, y);
}

void CDiagramViewBase::OnLButtonDblClk(UINT flags, int x, int y) {
  if (m_pLayer != nullptr) m_pLayer->OnMouseEvent(LAYER_MOUSE_LDBLCLK, flags, x, y);
}

void CDiagramViewBase::OnRButtonDown(UINT flags, int x, int y) {
  if (m_pLayer != nullptr) m_pLayer->OnMouseEvent(LAYER_MOUSE_RDOWN, flags, x, y);
}

BOOL CDiagramViewBase::OnMouseWheel(UINT flags, short delta, int x, int y) {
  return m_pLayer != nullptr ? m_pLayer->OnMouseWheel(flags, delta, x, y) : FALSE;
}

// Reports to the parent with 1 for focus gained, and OnKillFocus with 0 for focus lost; both pass
// this window's handle.
void CDiagramViewBase::OnSetFocus(HWND) {
  if (HWND parent = ::GetParent(m_hWnd)) {
    ::SendMessageA(parent, WM_VIEW_FOCUS, 1, reinterpret_cast<LPARAM>(m_hWnd));
  }
}

void CDiagramViewBase::OnKillFocus(HWND) {
  if (HWND parent = ::GetParent(m_hWnd)) {
    ::SendMessageA(parent, WM_VIEW_FOCUS, 0, reinterpret_cast<LPARAM>(m_hWnd));
  }
}

LRESULT CDiagramViewBase::OnMouseMoveMsg(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = Default();
  // The macros keep the sign, which matters while the mouse is captured: x = -5 arrives as 65531
  // in the low word and must become -5 again.
  OnMouseMove(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return result;
}

LRESULT CDiagramViewBase::OnLButtonDownMsg(WPARAM wParam, LPARAM lParam) {
  OnLButtonDown(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return 0;
}

LRESULT CDiagramViewBase::OnLButtonUpMsg(WPARAM wParam, LPARAM lParam) {
  OnLButtonUp(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return 0;
}

LRESULT CDiagramViewBase::OnLButtonDblClkMsg(WPARAM wParam, LPARAM lParam) {
  OnLButtonDblClk(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return 0;
}

LRESULT CDiagramViewBase::OnRButtonDownMsg(WPARAM wParam, LPARAM lParam) {
  OnRButtonDown(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return 0;
}

LRESULT CDiagramViewBase::OnMouseWheelMsg(WPARAM wParam, LPARAM lParam) {
  // The low word of wParam carries the key flags, the high word the signed delta. The position
  // comes in screen coordinates, unlike in the other mouse messages, and is passed on unconverted.
  OnMouseWheel(LOWORD(wParam), GET_WHEEL_DELTA_WPARAM(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  return 0;
}

// Claims the erasing as done, so that no separate background fill flickers before OnDraw paints
// its own.
LRESULT CDiagramViewBase::OnEraseBkgndMsg(WPARAM, LPARAM) {
  return TRUE;
}

LRESULT CDiagramViewBase::OnMouseActivateMsg(WPARAM, LPARAM) {
  // A click anywhere in the view takes the keyboard focus, which in turn notifies the parent
  // through OnSetFocus.
  SetFocus();
  return Default();
}

LRESULT CDiagramViewBase::OnSetFocusMsg(WPARAM wParam, LPARAM) {
  const LRESULT result = Default();
  OnSetFocus(reinterpret_cast<HWND>(wParam));
  return result;
}

LRESULT CDiagramViewBase::OnKillFocusMsg(WPARAM wParam, LPARAM) {
  OnKillFocus(reinterpret_cast<HWND>(wParam));
  return Default();
}

// The handlers listed here unpack the message words and call the plain functions above.
QX_BEGIN_MESSAGE_MAP(CDiagramViewBase, qx::CWnd)
QX_ON_MESSAGE(WM_MOUSEMOVE, &CDiagramViewBase::OnMouseMoveMsg)
QX_ON_MESSAGE(WM_LBUTTONDOWN, &CDiagramViewBase::OnLButtonDownMsg)
QX_ON_MESSAGE(WM_LBUTTONUP, &CDiagramViewBase::OnLButtonUpMsg)
QX_ON_MESSAGE(WM_LBUTTONDBLCLK, &CDiagramViewBase::OnLButtonDblClkMsg)
QX_ON_MESSAGE(WM_RBUTTONDOWN, &CDiagramViewBase::OnRButtonDownMsg)
QX_ON_MESSAGE(WM_MOUSEWHEEL, &CDiagramViewBase::OnMouseWheelMsg)
QX_ON_MESSAGE(WM_ERASEBKGND, &CDiagramViewBase::OnEraseBkgndMsg)
QX_ON_MESSAGE(WM_MOUSEACTIVATE, &CDiagramViewBase::OnMouseActivateMsg)
QX_ON_MESSAGE(WM_SETFOCUS, &CDiagramViewBase::OnSetFocusMsg)
QX_ON_MESSAGE(WM_KILLFOCUS, &CDiagramViewBase::OnKillFocusMsg)
QX_END_MESSAGE_MAP()
