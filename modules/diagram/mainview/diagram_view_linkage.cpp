// The main quote view driven by the rest of the terminal: linkage messages,
// the quote tool bar's commands and web buttons, and printing.

#include <memory>

#include "libs/bizdialog/qx_biz_dialog.h"
#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/diagram_to_trade.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/system_config.h"
#include "libs/interfaces/trade_object.h"
#include "libs/linkage/draw_base_param.h"
#include "libs/linkage/linkage_param.h"
#include "libs/platform/input.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/mainview/diagram_view.h"
#include "modules/diagram/mainview/shell_open.h"

namespace {

constexpr char kPublicOwner[] = "public_owner";

bool IsIgnoredSender(const std::string& from) {
  return from == "DiagramDockView" || from == "DiagramoMQView" || from == "DiagramSingleView";
}

// The security a linkage names ("mark_type", "stock_code").
CodeInfo LinkageCode(ILinkageParam* param) {
  CodeInfo code;
  const std::string text = param->GetString("stock_code");
  TextToCodeInfo(static_cast<WORD>(param->GetLong("mark_type")), text.c_str(), code);
  return code;
}

// Runs "Talvis.Web" or "Talvis.Plexor" through the host's main window.
void RunTalvis(const char* command, const std::string& text) {
  auto* mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  if (mainWnd == nullptr) return;
  std::string module, function;
  SplitCommandName(command, &module, &function);
  mainWnd->ExecuteCommand(module.c_str(), function.c_str(), text.c_str());
}

}  // namespace

void CDiagramView::OnLinkageMsg(ILinkageParam* param) {
  if (param == nullptr) return;
  const std::string from = param->GetString("view_from");
  if (IsIgnoredSender(from)) return;
  // A diagram message named by the linkage goes on as a copy, so a sent
  // linkage (the sender's object) is never changed for later receivers.
  const auto forwardAs = [this, param](const char* diagramMsgId) {
    std::unique_ptr<ILinkageParam, void (*)(ILinkageParam*)> copy(param->Clone(),
                                                                  [](ILinkageParam* p) { p->Release(); });
    copy->SetValue("diagram_msg_id", diagramMsgId);
    ForwardLinkage(copy.get());
  };
  switch (param->GetMsgId()) {
    case 1026:
      OpenShareIndexMonitor(499);
      break;
    case 10001:
      if (from != "DiagramView") OpenStockFromLinkage(param);
      break;
    case 10003:
      OnOpenLayout(param);
      break;
    case 10004:
      if (param->GetString("direction") == "UP") {
        OnPrevious(1);
      } else {
        OnNext(1);
      }
      break;
    case 10005:
    case 10007:
      OnBack();
      break;
    case 10008:
      if (SyncSelection()) BroadcastCurrentStock();
      break;
    case 10009:
      if (m_pLayer != nullptr) {
        CDrawBaseParam values;
        int position = -1;
        while (position != 0) {
          std::string key, value;
          param->GetNextItem(&position, &key, &value);
          if (!key.empty()) values.SetString(key, value);
        }
        m_pLayer->SendDiagramMsg(10009, static_cast<IDrawBaseParam*>(&values));
      }
      break;
    case 10010: {
      const int command = param->GetLong("keyboard_cmd");
      const std::shared_ptr<const bool> alive = AliveToken();
      RunKeyboardCommand(command);
      if (!*alive) return;  // the command's switch closed the page
      if (m_pLayer != nullptr) m_pLayer->OnBizCommand(KEYBOARD_WIZARD_CODE, command);
      ShowQuotePage();
      break;
    }
    case 1003:
      PrintCommand(param);
      break;
    case 1004:
      OnToolbarCommand(param);
      break;
    case 1005:
      forwardAs("1015");
      break;
    case 1008:
      if (from != "DiagramView" && m_hWnd != nullptr) {
        ::SetFocus(m_hWnd);
        ::PostMessageA(m_hWnd, WM_KEYDOWN, static_cast<WPARAM>(param->GetLong("keydown_value")), 0);
      }
      break;
    case 1009:
      forwardAs("1018");
      break;
    case 10011:
      forwardAs("1023");
      break;
    case 10013:
      QXLOG(LOG_LEVEL_DEBUG, "--- 收到打开港股Level2布局页面的请求，开始切换布局");
      RefreshLayer();
      break;
    default:
      break;
  }
}

void CDiagramView::PrintCommand(ILinkageParam* param) {
  auto* tools = HostGetObjectAs<IMainInterface>("SeavoTools.MainInterface");
  if (tools == nullptr) return;
  const std::string type = param->GetString("print_type");
  if (type == "preview") {
    tools->PrintPreview(this);
  } else if (type == "now") {
    tools->PrintNow(this);
  }
}

void CDiagramView::OpenStockFromLinkage(ILinkageParam* param) {
  const CodeInfo code = LinkageCode(param);
  StockUserInfo rec;
  if (m_pEngine == nullptr || !m_pEngine->GetStockInfo(&code, &rec)) return;
  const std::string name = IsKLineCodeType(code.m_wType) ? "TechAnalysis" : "FenShiChart";
  const std::shared_ptr<const bool> alive = AliveToken();
  if (IsCurrentLayout("AnalyseOption") || SwitchLayout(name, &rec, TRUE)) {
    SetCurrentStock(&rec, TRUE);
    RequestData(&rec, 1, 0);
  }
  if (!*alive) return;  // the diagram's answer to the switch closed the page
  if (param->GetLong("active_quote") == 0) ShowQuotePage();
}

void CDiagramView::OnOpenLayout(ILinkageParam* param) {
  if (param == nullptr) return;
  StockUserInfo current;
  GetCurrentStock(current);
  LinkageLayoutInput in;
  in.diagramMsgId = param->GetLong("diagram_msg_id");
  in.markType = param->GetLong("mark_type");
  in.techType = param->GetLong("tech_type");
  in.layoutName = param->GetString("diagram_layout_name");
  in.currentLayout = m_pLayer != nullptr ? m_pLayer->GetName() : std::string();
  in.currentCodeType = current.m_ciStockCode.m_wType;
  in.chartKind = m_strChartKind;
  std::string name = ResolveLinkageLayoutName(in);
  if (IsPopupOnlyLayout(name)) return;
  const BOOL noList = param->GetLong("diagram_no_req_stocklist") == 1;
  // Each switch may close the page (a diagram's box): nothing after it then.
  const std::shared_ptr<const bool> alive = AliveToken();
  const CodeInfo code = LinkageCode(param);
  StockUserInfo rec;
  if (!CodeInfoToText(code).empty()) {
    if (m_pEngine == nullptr || !m_pEngine->GetStockInfo(&code, &rec)) return;
    if (name == "HKClickQuote") {
      if (IsCurrentLayout("HKClickQuote")) {
        CDrawBaseParam values;
        values.SetString("mark_type", std::to_string(param->GetLong("mark_type")));
        values.SetString("stock_code", param->GetString("stock_code"));
        m_pLayer->SendDiagramMsg(param->GetLong("diagram_msg_id"), static_cast<IDrawBaseParam*>(&values));
      }
      return;
    }
    if (name.empty()) name = in.currentLayout;
    SwitchLayout(name, &rec, TRUE);
    if (!*alive) return;
    SetCurrentStock(&rec, noList ? FALSE : TRUE);
    RequestData(&rec, 1, 0);
  } else if (name == "QuoteReport") {
    SwitchLayout("QuoteReport", nullptr, TRUE);
    if (!*alive) return;
  } else if (IsNoSecurityRequestLayout(name)) {
    if (SwitchLayout(name, nullptr, TRUE)) RequestData(nullptr, 1, 0);
    if (!*alive) return;
  } else if (!GetStockCode(current).empty() && !name.empty() && name != in.currentLayout) {
    SwitchLayout(name, nullptr, TRUE);
    if (!*alive) return;
    RequestData(&current, 1, 0);
  }
  ForwardLinkage(param);
  if (param->GetLong("active_quote") == 0) ShowQuotePage();
}

BOOL CDiagramView::OpenFromToolbar(const std::string& name) {
  if (IsCurrentLayout(name)) return TRUE;
  if (!SyncSelection()) return FALSE;
  return SwitchAndRequest(name);
}

void CDiagramView::OnToolbarCommand(ILinkageParam* param) {
  if (param == nullptr || m_pLayer == nullptr) return;
  const std::string id = param->GetString("toolbar_id");
  const std::string wparam = param->GetString("toolbar_wparam");
  StockUserInfo rec;
  GetCurrentStock(rec);
  // A layout switch may close the page (a diagram's box): nothing after it
  // then.
  const std::shared_ptr<const bool> alive = AliveToken();
  if (id == "back") {
    OnBack();
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "home") {
    if (!IsCurrentLayout(m_strHomeLayout) && SwitchLayout(m_strHomeLayout, &rec, TRUE))
      RequestData(&rec, 1, 0);
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "comprehensive") {
    OpenFromToolbar("StockAndInfo");
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "self") {
    OpenSelfSelected();
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "buy" || id == "sell") {
    if (SyncSelection()) {
      GetCurrentStock(rec);
      CDiagramToTrade::QuoteQuickTrade(m_pOwner, id == "buy" ? 1 : 0, std::string(), &rec.m_ciStockCode);
    }
  } else if (id == "cancel") {
    CDiagramToTrade::CancelTradeOrder(m_pOwner);
  } else if (id == "fenshi") {
    OpenFromToolbar("FenShiChart");
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "tech" || id == "drawlinebtn") {
    OpenFromToolbar("TechAnalysis");
    if (!*alive) return;
    ShowQuotePage();
    if (id == "drawlinebtn") SendLayerMsg(1013, {{"id", "drawlinebtn"}});
  } else if (id == "dealdetail") {
    ToggleDealDetail();
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "pricebook") {
    TogglePriceBook();
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "multistock" || id == "multiperiod") {
    if (OpenFromToolbar("Composition")) SendLayerMsg(1004, {{"int", id == "multistock" ? "256" : "512"}});
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "history") {
    if (SyncSelection()) {
      if (IMainWnd* mainWnd = OwnerMainWnd()) mainWnd->ShowPage("react_of_history", 1, kPublicOwner, -1);
      BroadcastCurrentStock();
    }
  } else if (id == "drawline") {
    SendLayerMsg(1013, {{"id", "drawline"}});
  } else if (id == "productinfo") {
    std::string url, key;
    if (m_pSystemConfig != nullptr && m_pSystemConfig->GetProductInfo(url, key)) {
      SyncSelection();
      GetCurrentStock(rec);
      const std::string code = GetStockCode(rec);
      if (!code.empty()) RunTalvis("Talvis.Web", ReplaceAll(url, key, PercentEncode(code)));
    }
  } else if (id == "extendedlayout") {
    WebButton(param);
  } else if (id == "statistic") {
    if (!IsCurrentLayout("FenShiChart") && !IsCurrentLayout("TechAnalysis") &&
        !IsCurrentLayout("DealDetail") && !IsCurrentLayout("PriceBook")) {
      if (!SyncSelection()) return;
      SwitchAndRequest(m_strChartKind);
    }
    if (!*alive) return;
    SendLayerMsg(1013, {{"id", "statistic"}});
  } else if (id == "blockadscription") {
    auto* tools = HostGetObjectAs<IMainInterface>("SeavoTools.MainInterface");
    if (tools != nullptr && SyncSelection()) {
      GetCurrentStock(rec);
      tools->OpenBlockDescription(&rec.m_ciStockCode);
    }
  } else if (id == "f10") {
    if (!IsCurrentLayout("F10Info") && !IsCurrentLayout("F10InfoFullScreen")) OpenFromToolbar("F10Info");
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "express") {
    CLinkageParam post;
    if (wparam == "星空图") {
      post.SetValue("diagram_layout_name", "SkyMap");
      post.SetValue("diagram_msg_id", "0");
    } else {
      if (!SyncSelection()) return;
      GetCurrentStock(rec);
      if (IMainWnd* mainWnd = OwnerMainWnd()) mainWnd->ShowPage("jiange_diagram", 1, kPublicOwner, -1);
      post.SetValue("diagram_layout_name",
                    wparam == "江恩正方" ? "DiagramJiangeSquare" : "DiagramJiangeHexagon");
      post.SetValue("diagram_msg_id", "10001");
      post.SetValue("mark_type", std::to_string(rec.m_ciStockCode.m_wType));
      post.SetValue("stock_code", GetStockCode(rec));
    }
    if (m_pOwner != nullptr) m_pOwner->PostLinkageMsg(10003, &post);
  } else if (id == "comprehensiveOption") {
    OpenFromToolbar("AnalyseOption");
    if (!*alive) return;
    ShowQuotePage();
  } else if (id == "investmentscenarios") {
    if (!IsCurrentLayout("LookAtTheMarket")) SwitchLayout("LookAtTheMarket", nullptr, TRUE);
    if (!*alive) return;
    SendLayerMsg(1011, {});
    ShowQuotePage();
  } else if (IsMarketToolbarId(id)) {
    if (!IsCurrentLayout("QuoteReport")) SwitchLayout("QuoteReport", nullptr, TRUE);
    if (!*alive) return;
    SendLayerMsg(1013, {{"id", id}, {"wparam", wparam}});
    ShowQuotePage();
  } else if (id == "ld2shexpress") {
    // Made here and handed over directly: it stays this function's.
    CLinkageParam open;
    open.SetMsgId(10003);
    open.SetPostFlag(LINKAGE_POSTED);
    const std::string block = param->GetString("toolbar_type");
    open.SetValue("diagram_layout_name", "QuoteReport");
    open.SetValue("diagram_msg_id", "1002");
    open.SetValue("block_name", block);
    open.SetValue("action_name", "Grivan.SysBlock");
    if (block.find("BlkN") != std::string::npos) open.SetValue("BlkN", "TRUE");
    OnOpenLayout(&open);
  } else if (id == "rank") {
    OpenGeneralSort(GeneralSortTypeFromText(wparam));
  } else if (id == "refresh") {
    m_pLayer->GetRequestData(&rec, 1, 1);
    RedrawNow();
  } else if (id == "helponline") {
    HelpOnline();
  } else if (id == "seavoAssistant") {
    if (IMainWnd* mainWnd = OwnerMainWnd()) mainWnd->ShowPage("quote_seavo_tool", 1, kPublicOwner, -1);
  } else if (id == "option_monitor") {
    if (IMainWnd* mainWnd = OwnerMainWnd()) mainWnd->ShowPage("option_monitor", 1, kPublicOwner, -1);
  } else if (id == "HKClickQuote") {
    StockUserInfo none;
    if (!IsCurrentLayout("HKClickQuote")) SwitchLayout("HKClickQuote", &none, TRUE);
  } else if (id == "headlines") {
    std::string url;
    if (m_pSystemConfig != nullptr && m_pSystemConfig->GetHeadlinesUrl(url)) RunTalvis("Talvis.Web", url);
  }
}

void CDiagramView::WebButton(ILinkageParam* param) {
  const WebButtonAction action =
      ResolveWebButton(param->GetString("toolbar_url"), param->GetString("toolbar_type"),
                       param->GetString("toolbar_option"), param->GetString("toolbar_panel"));
  switch (action.kind) {
    case WebButtonAction::Shell:
      ShellOpenWebAddress(action.text, action.show);
      break;
    case WebButtonAction::TalvisWeb:
      RunTalvis("Talvis.Web", action.text);
      break;
    case WebButtonAction::TalvisPlexor:
      RunTalvis("Talvis.Plexor", action.text);
      break;
    case WebButtonAction::None:
      break;
  }
}

void CDiagramView::HelpOnline() {
  std::string url, key1, key2;
  if (m_pSystemConfig == nullptr || !m_pSystemConfig->GetHelpOnlineUrl(url, key1, key2)) return;
  const std::string name = m_pSystemConfig->GetTradeObjectName();
  auto* login = name.empty() ? nullptr : HostGetObjectAs<IDoLogin>(name.c_str());
  auto* transfer = dynamic_cast<ITransferMsgHQJY20*>(login);
  if (transfer == nullptr) return;
  std::string first, second;
  transfer->GetUserTexts(first, second);
  url = ReplaceAll(url, key1, PercentEncode(first));
  url = ReplaceAll(url, key2, PercentEncode(second));
  ShellOpenWebAddress(url, SW_SHOWNORMAL);
}
