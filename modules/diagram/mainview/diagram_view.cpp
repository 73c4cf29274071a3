/*
 * Drives the quote page: keys, wheel steps, keyboard commands and chosen stocks become a change of
 * layout, of the current stock, or of both, followed by a request for data. Many actions start
 * with SyncSelection, which takes over the stock selected in a list layout, then call SwitchLayout
 * and finally RequestData. The base class does the real switching and stock keeping, and the
 * overrides here add the toolbar buttons and a broadcast of the current stock. A switch can close
 * the page and destroy the view, so several paths take AliveToken beforehand and test it before
 * touching a member again.
 */
#include "modules/diagram/mainview/diagram_view.h"

#include <cstring>
#include <memory>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/diagram_to_trade.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/system_config.h"
#include "libs/interfaces/tool_bar.h"
#include "libs/interfaces/trade_object.h"
#include "libs/linkage/draw_base_param.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/gdi/gdi.h"
#include "libs/platform/input.h"
#include "libs/platform/keys.h"
#include "libs/platform/message.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/mainview/shell_open.h"

namespace {

constexpr char kQuotePage[] = "quote_diagram";
constexpr char kPublicOwner[] = "public_owner";

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// Code types equal when their low four bits are ignored, and the six code
// bytes equal.
bool SameRelatedCode(const CodeInfo& a, const CodeInfo& b) {
  // Types 0x1101 and 0x110F both reduce to 0x1100 and count as the same, while 0x1201 does not.
  // The code bytes are compared over their full length, without regard to a terminator.
  return (a.m_wType & ~0xF) == (b.m_wType & ~0xF) && std::memcmp(a.m_cCode, b.m_cCode, sizeof a.m_cCode) == 0;
}

// Gives an empty name when there is no layer, so callers can compare names without a null test.
std::string CurrentLayoutName(const CDiagramLayer* layer) {
  return layer != nullptr ? layer->GetName() : std::string();
}

}  // namespace

// One table serves both registering and unregistering, so the two can't drift apart. Its length
// must match the 19 in the brackets.
const int CDiagramView::kLinkageIds[19] = {10003, 10001, 10004, 10005, 10007, 10008, 10009,
                                           10010, 10011, 1003,  1004,  1005,  1008,  1009,
                                           10013, 10014, 10015, 10016, 1026};

// F10 and keys pressed with Alt arrive as WM_SYSKEYDOWN and not as WM_KEYDOWN, hence the second
// entry.
QX_BEGIN_MESSAGE_MAP(CDiagramView, CDiagramViewBase)
QX_ON_MESSAGE(WM_KEYDOWN, &CDiagramView::OnKeyDownMsg)
QX_ON_MESSAGE(WM_SYSKEYDOWN, &CDiagramView::OnSysKeyDownMsg)
QX_END_MESSAGE_MAP()

CDiagramView::CDiagramView(CDiagramFactory* factory, CDiagramDataRequest* requests)
    : CDiagramViewBase(factory, requests) {
  m_pMenuToolBar = HostGetObjectAs<IToolBar>("SeavoMenuBar.ToolBar");
  m_pTools = HostGetObjectAs<IMainInterface>("SeavoTools.MainInterface");
  if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig"))
    m_pSystemConfig = config->GetSystemConfig();
}

CDiagramView::~CDiagramView() {
  // The hub is reached through m_pOwner, so the owner must still be alive when the view is
  // destroyed.
  RegisterLinkageIds(false);
}

IMainWnd* CDiagramView::OwnerMainWnd() const {
  return m_pOwner != nullptr ? m_pOwner->GetMainWnd() : nullptr;
}

// Calling it twice with the same value does nothing. The flag changes only after the hub was
// reached, so a call that came too early, without owner or hub, can be repeated later. The hub is
// given the owner as receiver, not this view.
void CDiagramView::RegisterLinkageIds(bool add) {
  if (add == m_bRegistered || m_pOwner == nullptr) return;
  // The qualified name calls CQXBizDialog's own GetOwner, whatever a derived class declares under
  // that name.
  IBizOwner* owner = m_pOwner->CQXBizDialog::GetOwner();
  IBizOwnerHub* hub = owner != nullptr ? owner->GetHub() : nullptr;
  if (hub == nullptr) return;
  for (int id : kLinkageIds) {
    if (add) {
      hub->RegisterNotify(id, m_pOwner);
    } else {
      hub->UnregisterNotify(id, m_pOwner);
    }
  }
  m_bRegistered = add;
}

// May run again after a reconnect without registering twice, because RegisterLinkageIds tests its
// flag first.
void CDiagramView::ConnectEngine() {
  QX_CHECK_THREAD(m_thread);
  RegisterLinkageIds(true);
  CDiagramViewBase::ConnectEngine();
}

// Opens the home layout first and then, depending on the configured view option, moves on to
// another one. The home layout is thus already set when the second switch compares against it.
BOOL CDiagramView::CreateView(CQXBizDialog* owner, UINT id, const std::string& layoutName,
                              const CodeInfo* code) {
  QX_CHECK_THREAD(m_thread);
  if (!CreateViewWindow(owner, id, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN)) return FALSE;
  // Stays a default record when no code or no engine is given, and the layout then opens without a
  // stock.
  StockUserInfo rec;
  if (code != nullptr && m_pEngine != nullptr) m_pEngine->GetStockInfo(code, &rec);
  // Has to be set before the switch below, because SwitchLayout compares against it to set the
  // back and home buttons.
  m_strHomeLayout = layoutName.empty() ? std::string("QuoteReport") : layoutName;
  SwitchLayout(m_strHomeLayout, &rec, TRUE);
  RequestData(&rec, 1, 1);
  if (m_pSystemConfig != nullptr) {
    StockUserInfo current;
    switch (m_pSystemConfig->GetViewOption()) {
      case 1:
        GetCurrentStock(current);
        if (SwitchLayout("StockAndInfo", &current, TRUE)) RequestData(&current, 1, 0);
        break;
      case 2:
        OpenSelfSelected();
        break;
      case 3:
        GetCurrentStock(current);
        if (SwitchLayout("QuoteReport", &current, TRUE)) {
          RequestData(&current, 1, 0);
          SendLayerMsg(1013, {{"id", "stockoptionSH"}});
        }
        break;
      default:
        break;
    }
  }
  return TRUE;
}

// Coming back to a page that has left its home layout restores the pressed state of the back
// button. Leaving the page, or returning to one at home, changes nothing.
void CDiagramView::OnViewActivate(BOOL active) {
  QX_CHECK_THREAD(m_thread);
  if (!active || IsCurrentLayout(m_strHomeLayout)) return;
  if (auto* toolBar = HostGetObjectAs<IToolBar>("SeavoMenuBar.ToolBar")) toolBar->PressButton("back", TRUE);
}

void CDiagramView::SetStockList(const std::vector<StockUserInfo>& list) {
  QX_CHECK_THREAD(m_thread);
  CDiagramViewBase::SetStockList(list);
  BroadcastCurrentStock();
}

void CDiagramView::SetCurrentStock(const StockUserInfo* stock, BOOL loadMarket) {
  QX_CHECK_THREAD(m_thread);
  CDiagramViewBase::SetCurrentStock(stock, loadMarket);
  BroadcastCurrentStock();
}

// An index that yields no record leaves the current stock alone, so there is nothing to broadcast.
StockUserInfo* CDiagramView::GoToIndex(int index) {
  QX_CHECK_THREAD(m_thread);
  StockUserInfo* rec = CDiagramViewBase::GoToIndex(index);
  if (rec != nullptr) BroadcastCurrentStock();
  return rec;
}

// Broadcasts whether or not the index could be selected, unlike GoToIndex and SelectCode, which do
// so only on success.
BOOL CDiagramView::SelectIndex(int index, BOOL request) {
  QX_CHECK_THREAD(m_thread);
  const BOOL selected = CDiagramViewBase::SelectIndex(index, request);
  BroadcastCurrentStock();
  return selected;
}

BOOL CDiagramView::SelectCode(const StockUserInfo* stock, BOOL request) {
  QX_CHECK_THREAD(m_thread);
  const BOOL found = CDiagramViewBase::SelectCode(stock, request);
  if (found) BroadcastCurrentStock();
  return found;
}

// The buttons are on for a layout other than home and off for home itself. A failed switch returns
// null and leaves them as they were, matching the layout still shown.
CDiagramLayer* CDiagramView::SwitchLayout(const std::string& name, const StockUserInfo* stock,
                                          BOOL keepHistory) {
  QX_CHECK_THREAD(m_thread);
  CDiagramLayer* layer = CDiagramViewBase::SwitchLayout(name, stock, keepHistory);
  if (layer != nullptr && m_pMenuToolBar != nullptr) {
    const BOOL enabled = name != m_strHomeLayout ? TRUE : FALSE;
    m_pMenuToolBar->PressButton("back", enabled);
    m_pMenuToolBar->PressButton("home", enabled);
  }
  return layer;
}

// Makes the row selected in a list layout the current stock and tells whether there is a current
// stock at all. In other layouts it only answers that question, so callers can use it as a guard
// before any action on a stock.
BOOL CDiagramView::SyncSelection() {
  if (m_pLayer != nullptr && IsListLayout(m_pLayer->GetName())) {
    StockUserInfo selected;
    std::vector<StockUserInfo> rows;
    if (m_pLayer->GetSelectedStocks(&selected, &rows)) {
      if (!rows.empty()) {
        // The list is replaced before the code is selected, since the selection has to be found
        // among the new rows. Without rows the existing list is searched, and a stock missing from
        // it is set directly.
        SetStockList(rows);
        SelectCode(&selected, FALSE);
      } else if (!SelectCode(&selected, FALSE)) {
        SetCurrentStock(&selected, TRUE);
      }
    }
  }
  StockUserInfo current;
  GetCurrentStock(current);
  return GetStockCode(current).empty() ? FALSE : TRUE;
}

// Answers only while this window has the focus, so a page in the background doesn't decide how
// typed text is read.
BOOL CDiagramView::GetKeyboardMode(KeyboardContext* ctx) {
  QX_CHECK_THREAD(m_thread);
  if (m_hWnd == nullptr || ::GetFocus() != m_hWnd) return FALSE;
  if (IsCurrentLayout("HKClickQuote")) return FALSE;
  if (ctx == nullptr) return FALSE;
  const KeyboardMode mode = KeyboardModeFor(CurrentLayoutName(m_pLayer));
  // Replaces the low byte and keeps the high one: 0x1203 with mode 5 becomes 0x1205.
  ctx->mode = static_cast<uint16_t>((ctx->mode & 0xFF00) | mode.mode);
  ctx->kind = static_cast<uint32_t>(mode.kind);
  return TRUE;
}

// A command carried out here is still offered to the layer afterwards, and the layer's answer is
// the result. The layer is read afresh because the command may have switched it.
BOOL CDiagramView::OnKeyboardCommand(int code, int command) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr) return FALSE;
  const std::shared_ptr<const bool> alive = AliveToken();
  if (code == KEYBOARD_WIZARD_CODE) RunKeyboardCommand(command);
  // The command's switch may have closed the page: handled, nothing left.
  if (!*alive) return TRUE;
  if (m_pLayer == nullptr) return FALSE;
  return m_pLayer->OnBizCommand(code, command) ? TRUE : FALSE;
}

// The first switch settles whole groups of commands. Only the View kind goes on to the chain of
// numbers below it, so a number classified otherwise never reaches the chain.
void CDiagramView::RunKeyboardCommand(int command) {
  switch (ClassifyKeyboardCommand(command)) {
    case KeyboardCommandKind::Report:
      if (!IsCurrentLayout("QuoteReport")) {
        // The empty record opens the report without a stock chosen. The index commands and the
        // chart command, in contrast, pass a real one.
        StockUserInfo none;
        if (SwitchLayout("QuoteReport", &none, TRUE)) RequestData(&none, 1, 0);
      }
      return;
    case KeyboardCommandKind::KLine:
      if (!IsCurrentLayout("TechAnalysis")) {
        StockUserInfo rec;
        GetCurrentStock(rec);
        if (SwitchLayout("TechAnalysis", &rec, TRUE)) RequestData(&rec, 1, 0);
      }
      return;
    case KeyboardCommandKind::Index:
      OpenIndexQuote(command);
      return;
    case KeyboardCommandKind::None:
      return;
    case KeyboardCommandKind::View:
      break;
  }
  if (command == 101 || command == 102) {
    // The selection is taken over first, so the trade concerns the row the user sees marked and
    // not the stock that was current before. The empty text stands where QuickBuyAtPrice passes a
    // price.
    if (SyncSelection()) {
      StockUserInfo rec;
      GetCurrentStock(rec);
      CDiagramToTrade::QuoteQuickTrade(m_pOwner, command == 101 ? 1 : 0, std::string(), &rec.m_ciStockCode);
    }
  } else if (command == 104) {
    if (SyncSelection()) {
      if (auto* tools = HostGetObjectAs<IMainInterface>("SeavoTools.MainInterface")) {
        StockUserInfo rec;
        GetCurrentStock(rec);
        tools->OpenStock(&rec.m_ciStockCode);
      }
    }
  } else if (command >= 105 && command <= 108) {
    OpenBlockMonitor(command);
  } else if (command == 109) {
    NextRelatedStock();
  } else if (command == 110) {
    CDiagramToTrade::CancelTradeOrder(m_pOwner);
  } else if ((command >= 144 && command <= 157) || (command >= 170 && command <= 197) ||
             (command >= 250 && command <= 277)) {
    OpenGeneralSort(command);
  } else if (command == 160) {
    ToggleDealDetail();
  } else if (command == 161) {
    TogglePriceBook();
  } else if (command == 162 || command == 163) {
    OpenIndexQuote(command);
  } else if (command == 164) {
    ToggleChart();
  } else if (command == 165) {
    OpenSelfSelected();
  } else if (command == 166 || command == 167) {
    // Sent as the key itself, with no repeat count and no flags, so the layer needs no separate
    // command for it.
    if (m_pLayer != nullptr) m_pLayer->OnKeyDown(command == 166 ? VK_F7 : VK_F8, 0, 0);
  } else if (command == 169) {
    OpenF10();
  } else if (command == 399) {
    OpenHKStockConnect();
  } else if (command == 499) {
    // Opening the monitor may switch the layout and close the page, and the step after it reads
    // members.
    const std::shared_ptr<const bool> alive = AliveToken();
    OpenShareIndexMonitor(499);
    if (!*alive) return;
    NextRelatedStock();
  }
}

// An unknown command, a missing engine or a code the engine doesn't know ends the call before the
// page has changed. Otherwise the layout is switched first and the index made current after it.
void CDiagramView::OpenIndexQuote(int command) {
  int type = 0;
  std::string text;
  if (!IndexQuoteCode(command, &type, &text) || m_pEngine == nullptr) return;
  CodeInfo code;
  TextToCodeInfo(static_cast<WORD>(type), text.c_str(), code);
  StockUserInfo rec;
  if (!m_pEngine->GetStockInfo(&code, &rec)) return;
  const std::shared_ptr<const bool> alive = AliveToken();
  SwitchLayout("FenShiChart", &rec, TRUE);
  if (!*alive) return;  // the diagram's answer to the switch closed the page
  SetCurrentStock(&rec, TRUE);
  RequestData(&rec, 1, 0);
}

// Reads the number from the layer's text and keeps its low four bits, so "18", which is 0x12,
// gives 2. Missing or non-numeric text gives 0, and so does a missing layer.
int CDiagramView::ChartwellKind() const {
  if (m_pLayer == nullptr) return 0;
  return std::atoi(m_pLayer->GetValue("Chartwell").c_str()) & 0xF;
}

// The current stock is copied before the switch and used for both steps, so the request is for the
// same stock the layout was opened with. If there is no such layout, nothing is requested.
BOOL CDiagramView::SwitchAndRequest(const std::string& name) {
  StockUserInfo rec;
  GetCurrentStock(rec);
  if (!SwitchLayout(name, &rec, TRUE)) return FALSE;
  RequestData(&rec, 1, 0);
  return TRUE;
}

// The same key opens the detail layout and leaves it again. On the way back the chart shown inside
// it decides: kind 2 leads to TechAnalysis, kind 1 to FenShiChart, and with any other kind the
// page stays where it is.
void CDiagramView::ToggleDetail(const std::string& detailLayout) {
  if (!SyncSelection()) return;
  if (IsCurrentLayout(detailLayout)) {
    const int kind = ChartwellKind();
    if (kind == 2) {
      SwitchAndRequest("TechAnalysis");
    } else if (kind == 1) {
      SwitchAndRequest("FenShiChart");
    }
    return;
  }
  SwitchAndRequest(detailLayout);
}

void CDiagramView::ToggleDealDetail() {
  ToggleDetail("DealDetail");
}

void CDiagramView::TogglePriceBook() {
  ToggleDetail("PriceBook");
}

// The two chart layouts swap with each other, and a layout that is neither chart nor detail opens
// the chart kind last noted in m_strChartKind.
void CDiagramView::ToggleChart() {
  if (!SyncSelection()) return;
  const std::string current = CurrentLayoutName(m_pLayer);
  if (current == "FenShiChart") {
    SwitchAndRequest("TechAnalysis");
  } else if (current == "TechAnalysis") {
    SwitchAndRequest("FenShiChart");
  } else if (current == "DealDetail" || current == "PriceBook") {
    const int kind = ChartwellKind();
    // In a detail layout the page stays and only the chart within it changes: kind 2 asks for "1",
    // kind 1 for "2", and an unknown kind sends an empty text.
    SendLayerMsg(1005, {{"tech_type", kind == 2 ? "1" : (kind == 1 ? "2" : "")}});
  } else {
    SwitchAndRequest(m_strChartKind);
  }
}

// Differs from ToggleChart in the detail layouts: there Enter leaves for the full chart instead of
// changing the one inside.
void CDiagramView::OnEnter() {
  if (!SyncSelection()) return;
  const std::string current = CurrentLayoutName(m_pLayer);
  if (current == "FenShiChart") {
    SwitchAndRequest("TechAnalysis");
  } else if (current == "TechAnalysis") {
    SwitchAndRequest("FenShiChart");
  } else {
    SwitchAndRequest(m_strChartKind);
  }
}

// Reaches the list by sending F6 to the report layout, so the result is whether that layer handled
// the key. FALSE also comes back when the page was closed on the way or has no layer.
BOOL CDiagramView::OpenSelfSelected() {
  if (!IsCurrentLayout("QuoteReport")) {
    const std::shared_ptr<const bool> alive = AliveToken();
    SwitchLayout("QuoteReport", nullptr, TRUE);
    if (!*alive) return FALSE;
    RequestData(nullptr, 1, 0);
  }
  return m_pLayer != nullptr && m_pLayer->OnKeyDown(VK_F6, 0, 0) ? TRUE : FALSE;
}

void CDiagramView::OpenF10() {
  if (!SyncSelection() || IsCurrentLayout("F10Info")) return;
  SwitchAndRequest("F10Info");
}

// A layout already on screen is returned as it is, without a second switch and without touching
// the history. Null means that the name gave no layer.
CDiagramLayer* CDiagramView::LayerFor(const std::string& name) {
  if (IsCurrentLayout(name)) return m_pLayer;
  return SwitchLayout(name, nullptr, TRUE);
}

void CDiagramView::OpenHKStockConnect() {
  if (CDiagramLayer* layer = LayerFor("HKStockConnect")) {
    StockUserInfo rec;
    GetCurrentStock(rec);
    // Asked of the layer itself, and also when the layout was already open, so repeating the
    // command requests the data again.
    layer->GetRequestData(&rec, 1, 0);
  }
}

void CDiagramView::SendLayerMsg(int msgId,
                                std::initializer_list<std::pair<const char*, std::string>> values) {
  if (m_pLayer == nullptr) return;
  CDrawBaseParam param;
  for (const auto& [key, value] : values) param.SetString(key, value);
  // The message carries a void pointer that the diagram casts back to IDrawBaseParam, so it must
  // be converted to exactly that type here. The parameters live on the stack and are gone once the
  // call returns.
  m_pLayer->SendDiagramMsg(msgId, static_cast<IDrawBaseParam*>(&param));
}

void CDiagramView::OpenBlockMonitor(int command) {
  if (LayerFor("BlockMonitor")) SendLayerMsg(1021, {{"block_market_type", BlockMarketTypeText(command)}});
}

void CDiagramView::OpenShareIndexMonitor(int command) {
  if (LayerFor("StockShareIndexMonitor"))
    SendLayerMsg(1026, {{"stock_share_index_market_type", command == 499 ? "7168" : ""}});
}

// Walks round the members of the block the current stock belongs to. It works only in the chart
// and detail layouts, and keeps the layout while the stock changes.
void CDiagramView::NextRelatedStock() {
  const std::string current = CurrentLayoutName(m_pLayer);
  if (!IsOneOf(current, {"FenShiChart", "TechAnalysis", "PriceBook", "DealDetail"}) || m_pEngine == nullptr)
    return;
  StockUserInfo rec;
  GetCurrentStock(rec);
  std::vector<CodeInfo> codes;
  // An empty list has to stop here, because the code below takes codes[0] and a remainder by the
  // list's size.
  if (m_pEngine->GetBlockMembers(&rec.m_ciStockCode, codes) <= 0 || codes.empty()) return;
  size_t at = 0;
  while (at < codes.size() && !SameRelatedCode(codes[at], rec.m_ciStockCode)) ++at;
  // Not found: the first member; else the next one, wrapping.
  const CodeInfo next = at < codes.size() ? codes[(at + 1) % codes.size()] : codes[0];
  StockUserInfo nextRec;
  if (!m_pEngine->GetStockInfo(&next, &nextRec)) return;
  SetCurrentStock(&nextRec, TRUE);
  RequestData(&nextRec, 1, 0);
}

// The page is brought up before the message is posted, and the sort type travels as text. Without
// an owner nothing is posted.
void CDiagramView::OpenGeneralSort(int type) {
  if (IMainWnd* mainWnd = OwnerMainWnd()) mainWnd->ShowPage("general_sort", 1, kPublicOwner, -1);
  if (m_pOwner == nullptr) return;
  CLinkageParam param;
  param.SetValue("type", std::to_string(type));
  m_pOwner->PostLinkageMsg(10006, &param);
}

void CDiagramView::OnPrevious(int n) {
  StepStock(n, false);
}

void CDiagramView::OnNext(int n) {
  StepStock(n, true);
}

// Moves n places through the stock list and does nothing if no listed stock is current, if the
// layout pages by itself, or if n is below 1.
void CDiagramView::StepStock(int n, bool forward) {
  const int count = static_cast<int>(m_stocks.size());
  if (m_nCurIndex < 0 || m_nCurIndex >= count || IsSelfPagingLayout(CurrentLayoutName(m_pLayer)) || n < 1)
    return;
  // Copied, like the target below, because going to an index broadcasts the stock and a switch
  // follows, either of which may change the list.
  const StockUserInfo old = m_stocks[static_cast<size_t>(m_nCurIndex)];
  StockUserInfo* rec = GoToIndex(StepIndex(m_nCurIndex, count, n, forward));
  if (rec == nullptr) return;
  const StockUserInfo target = *rec;
  // A step to a stock of the same type, flags and kind keeps the layer and only requests data,
  // which keeps paging quick.
  if (target.m_ciStockCode.m_wType != old.m_ciStockCode.m_wType ||
      (m_pEngine != nullptr && (m_pEngine->GetSecurityFlags(&target.m_ciStockCode) !=
                                    m_pEngine->GetSecurityFlags(&old.m_ciStockCode) ||
                                m_pEngine->GetSecurityKind(&target.m_ciStockCode) !=
                                    m_pEngine->GetSecurityKind(&old.m_ciStockCode)))) {
    // The same layout name can stand for different layers, since the layout is looked up by the
    // stock's type. Switching to the current name is therefore not wasted when the type has
    // changed.
    const std::string name = IsKLineCodeType(target.m_ciStockCode.m_wType) ? std::string("TechAnalysis")
                                                                           : CurrentLayoutName(m_pLayer);
    const std::shared_ptr<const bool> alive = AliveToken();
    SwitchLayout(name, &target, TRUE);
    if (!*alive) return;  // the diagram's answer to the switch closed the page
  }
  // Both tick values are unsigned, so the difference stays right even if the counter wraps between
  // them.
  const DWORD start = GetTickCount();
  RequestData(&target, 1, 0);
  // Only a step forward logs how long the request took.
  if (forward) QXLOG(LOG_LEVEL_DEBUG, "图层切换代码 耗时 %d", static_cast<int>(GetTickCount() - start));
}

// Takes entries off the history until one can be shown. An entry whose layout can't be opened is
// dropped and the next one tried.
void CDiagramView::OnBack() {
  SyncSelection();
  StockUserInfo rec;
  GetCurrentStock(rec);
  if (IsCurrentLayout(m_strHomeLayout)) return;
  const bool hasCode = !GetStockCode(rec).empty();
  std::string entry;
  const std::shared_ptr<const bool> alive = AliveToken();
  while (PopHistory(entry)) {
    // List layouts open without a stock, while the other layouts need one, so without a current
    // code they are skipped.
    if (IsListLayout(entry) || hasCode) {
      // FALSE keeps this switch out of the history. Otherwise going back would add an entry and
      // two layouts could alternate without end.
      const BOOL switched = SwitchLayout(entry, &rec, FALSE) != nullptr;
      if (!*alive) return;  // the diagram's answer to the switch closed the page
      if (switched) {
        RequestData(&rec, 1, 0);
        // The main window is told only in notify mode 1, and only once the last entry has been
        // used up.
        if (m_pSystemConfig != nullptr && m_pSystemConfig->GetLayoutNotifyMode() == 1 && m_history.empty()) {
          if (auto* mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd")) mainWnd->NotifyViewBack();
        }
        return;
      }
    }
    if (IsCurrentLayout(m_strHomeLayout)) return;
  }
}

// A list layout gives way to a chart, the option list stays, and any other layout is switched only
// if the new stock is of another sort than the current one. The stock is made current after that,
// and its data requested.
BOOL CDiagramView::OpenCode(const StockUserInfo* stock) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr || stock == nullptr) return FALSE;
  const StockUserInfo rec = *stock;  // `stock` may lie in the list that is replaced
  const std::string current = m_pLayer->GetName();
  const bool kline = IsKLineCodeType(rec.m_ciStockCode.m_wType);
  const std::shared_ptr<const bool> alive = AliveToken();
  if (current == "AnalyseOption") {
    // Stays on the option list.
  } else if (IsListLayout(current)) {
    // The choice stays in m_strChartKind, so a later Enter or F5 from a list opens TechAnalysis as
    // well.
    if (kline) m_strChartKind = "TechAnalysis";
    SwitchLayout(m_strChartKind, &rec, TRUE);
  } else {
    // An index outside the list is turned into -1, meaning no current stock. That forces a switch
    // and keeps the list access below within bounds.
    if (m_nCurIndex < -1 || m_nCurIndex >= static_cast<int>(m_stocks.size())) m_nCurIndex = -1;
    bool needSwitch = m_nCurIndex == -1;
    if (!needSwitch) {
      const StockUserInfo& old = m_stocks[static_cast<size_t>(m_nCurIndex)];
      needSwitch = rec.m_ciStockCode.m_wType != old.m_ciStockCode.m_wType ||
                   (m_pEngine != nullptr && (m_pEngine->GetSecurityFlags(&rec.m_ciStockCode) !=
                                                 m_pEngine->GetSecurityFlags(&old.m_ciStockCode) ||
                                             m_pEngine->GetSecurityKind(&rec.m_ciStockCode) !=
                                                 m_pEngine->GetSecurityKind(&old.m_ciStockCode)));
    }
    if (needSwitch) SwitchLayout(kline ? std::string("TechAnalysis") : current, &rec, TRUE);
  }
  // The diagram's answer to the switch may have closed the page.
  if (!*alive) return TRUE;
  SetCurrentStock(&rec, TRUE);
  RequestData(&rec, 1, 1);
  return TRUE;
}

// Trades with the price worked out from the engine's record. With no price it stops and only logs,
// so no trade is opened with an empty or zero price.
void CDiagramView::QuickBuyAtPrice() {
  if (!SyncSelection()) return;
  StockUserInfo rec;
  GetCurrentStock(rec);
  const auto price = QuickBuyPrice(rec.m_lQuickPrice, rec.m_nPriceUnit, rec.m_nDecimal);
  if (!price) {
    QXLOG(LOG_LEVEL_INFO, "no quick buy of %s: the engine gave no price", GetStockCode(rec).c_str());
    return;
  }
  CDiagramToTrade::QuoteQuickTrade(m_pOwner, 1, *price, &rec.m_ciStockCode);
}

// The layer sees each key first, and the page's own shortcuts apply only to what it leaves. The
// low 16 bits of lParam are the repeat count and the high 16 the flags: 0x00480001 splits into 1
// and 0x48.
LRESULT CDiagramView::OnKeyDownMsg(WPARAM wParam, LPARAM lParam) {
  if (IsCurrentLayout("HKClickQuote")) return 0;
  const UINT key = static_cast<UINT>(wParam);
  const UINT repeat = static_cast<UINT>(lParam & 0xFFFF);
  const UINT flags = static_cast<UINT>((lParam >> 16) & 0xFFFF);
  if (m_pLayer != nullptr && m_pLayer->OnKeyDown(key, repeat, flags)) return 0;
  switch (key) {
    case VK_RETURN:
      OnEnter();
      break;
    case VK_ESCAPE:
      OnBack();
      break;
    case VK_PRIOR:
      OnPrevious(1);
      break;
    case VK_NEXT:
      OnNext(1);
      break;
    case VK_F1:
      ToggleDealDetail();
      break;
    case VK_F2:
      TogglePriceBook();
      break;
    case VK_F3:
      OpenIndexQuote(162);
      break;
    case VK_F4:
      OpenIndexQuote(163);
      break;
    case VK_F5:
      ToggleChart();
      break;
    case VK_F6:
      OpenSelfSelected();
      break;
    case VK_F7:
    case VK_F8:
      if (m_pLayer != nullptr) m_pLayer->OnKeyDown(key, 0, 0);
      break;
    case VK_OEM_3:
      QuickBuyAtPrice();
      break;
    default:
      break;
  }
  return 0;
}

// F10 is handled here because Windows sends it as a system key even without Alt. As with ordinary
// keys, the layer may take it first.
LRESULT CDiagramView::OnSysKeyDownMsg(WPARAM wParam, LPARAM lParam) {
  if (IsCurrentLayout("HKClickQuote")) return 0;
  const UINT key = static_cast<UINT>(wParam);
  const UINT repeat = static_cast<UINT>(lParam & 0xFFFF);
  const UINT flags = static_cast<UINT>((lParam >> 16) & 0xFFFF);
  if (m_pLayer != nullptr && m_pLayer->OnKeyDown(key, repeat, flags)) return 0;
  if (key == VK_F10) OpenF10();
  return 0;
}

// Characters are watched before they are dispatched, and only those meant for this window. The
// message goes on to the base class in either case.
BOOL CDiagramView::PreTranslateMessage(MSG* msg) {
  QX_CHECK_THREAD(m_thread);
  if (msg != nullptr && msg->message == WM_CHAR && msg->hwnd == m_hWnd) {
    if (m_middleDot.OnChar(static_cast<unsigned>(msg->wParam))) QuickBuyAtPrice();
  }
  return CDiagramViewBase::PreTranslateMessage(msg);
}

void CDiagramView::OnKillFocus(HWND next) {
  // Characters typed before the focus left must not combine with those typed after it returns and
  // set off a quick buy.
  m_middleDot.Reset();
  CDiagramViewBase::OnKillFocus(next);
}

// The diagrams get the wheel first, and only an unused turn steps through the stocks. A count of
// zero is harmless, as StepStock ignores anything below 1.
BOOL CDiagramView::OnMouseWheel(UINT flags, short delta, int x, int y) {
  if (CDiagramViewBase::OnMouseWheel(flags, delta, x, y)) return TRUE;
  const WheelStep step = WheelSteps(delta);
  if (step.forward) {
    OnNext(step.steps);
  } else {
    OnPrevious(step.steps);
  }
  return TRUE;
}

void CDiagramView::ShowQuotePage() {
  auto* mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  if (mainWnd != nullptr && !mainWnd->IsPageActive(kQuotePage, kPublicOwner))
    mainWnd->ShowPage(kQuotePage, 1, kPublicOwner, -1);
}

void CDiagramView::Draw(HDC dc) {
  QX_CHECK_THREAD(m_thread);
  if (m_pLayer == nullptr || dc == nullptr) return;
  // The layout as on screen, laid out over the page with the window's
  // proportions (the whole page width, or the whole height when the window
  // is taller than the page).
  RECT client{};
  if (m_hWnd != nullptr) GetClientRect(&client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  const int pageWidth = GetDeviceCaps(dc, HORZRES);
  const int pageHeight = GetDeviceCaps(dc, VERTRES);
  int printWidth = pageWidth;
  int printHeight = pageHeight;
  // A window of 1000 by 500 on a page of 2000 by 3000 prints 2000 by 1000. One of 500 by 1000
  // would need a height of 4000, so it is held to 3000 and the width becomes 1500. An empty window
  // skips the division and uses the whole page, and the wider type keeps the products from
  // overflowing.
  if (width > 0 && height > 0 && pageWidth > 0 && pageHeight > 0) {
    printHeight = static_cast<int>(static_cast<long long>(pageWidth) * height / width);
    if (printHeight > pageHeight) {
      printHeight = pageHeight;
      printWidth = static_cast<int>(static_cast<long long>(pageHeight) * width / height);
    }
  }
  // The page shows what the window shows, as large as on screen: the tab
  // bars and the diagrams take the printer's dots an inch over the screen's.
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  // A printer of 600 dots an inch gives 6.25, and 96 or fewer gives 1.0. It is set before the
  // layout, which needs the scaled size of the tab bars.
  m_pLayer->SetDrawScale(dpi > 96 ? dpi / 96.0 : 1.0);
  m_pLayer->Layout(0, 0, printWidth, printHeight);
  m_pLayer->DrawPrint(dc);
  // The layer that was printed is also the one on screen. The scale goes back before the layout is
  // redone, or the window would be laid out with tab bars of the printer's size.
  m_pLayer->SetDrawScale(1.0);
  m_pLayer->Layout(0, 0, width, height);
}
