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
#include "modules/diagram/grivan_commands.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/mainview/diagram_view.h"
#include "modules/diagram/mainview/shell_open.h"

namespace {

// Owner name handed to ShowPage by the tool-bar commands that bring up another page, so they all
// address the same owner.
constexpr char kPublicOwner[] = "public_owner";

// OnLinkageMsg drops linkages from these three senders before it looks at the message id, so none
// of them can move this view to another security or layout.
bool IsIgnoredSender(const std::string& from) {
  return from == "DiagramDockView" || from == "DiagramoMQView" || from == "DiagramSingleView";
}

// The security a linkage names ("mark_type", "stock_code").
CodeInfo LinkageCode(ILinkageParam* param) {
  // The type is narrowed to a WORD, so only its low 16 bits count: a "mark_type" of 65537 would
  // arrive as 1. A caller that must know whether a security was named tests the text of the
  // result, as OnOpenLayout does.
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
  // The command is one string, but ExecuteCommand takes module and function apart. Without a main
  // window the function has already returned and the command is dropped.
  SplitCommandName(command, &module, &function);
  mainWnd->ExecuteCommand(module.c_str(), function.c_str(), text.c_str());
}

// What a tool-bar command gets: the linkage, its "toolbar_id" and
// "toolbar_wparam", the view's current record when the command came, and the
// view's lifetime token.
struct ToolbarCall {
  ILinkageParam* param;
  std::string id;
  std::string wparam;
  // A snapshot taken before the handler runs. SyncSelection can change the current security, so
  // handlers that call it and then need the record fetch it again with GetCurrentStock.
  StockUserInfo rec;
  // Shared ownership keeps the flag readable after the view is gone. It must be tested before the
  // view is touched again once a layout switch has run.
  std::shared_ptr<const bool> alive;
};

// What follows a tool-bar command's handler.
enum ToolbarAfter { kStay, kShowPage };

struct ToolbarCommand {
  const char* id;
  // A plain function pointer, so the table's lambdas can't capture anything; all they need has to
  // come in through the view and the call.
  void (*run)(CDiagramView& view, ToolbarCall& call);
  ToolbarAfter after;
};

// "buy" and "sell": a quick trade of the selected security.
void QuickTrade(CDiagramView& view, ToolbarCall& call) {
  if (!view.SyncSelection()) return;
  // Read again after SyncSelection, because on a list layout the selected row may differ from the
  // record stored when the command came. Trading on the old record could name the wrong security.
  view.GetCurrentStock(call.rec);
  CDiagramToTrade::QuoteQuickTrade(view.GetOwnerDialog(), call.id == "buy" ? 1 : 0, std::string(),
                                   &call.rec.m_ciStockCode);
}

}  // namespace

// Entry point for linkages from the hub. The sender is checked first, then the id picks either a
// direct action or a renamed copy passed on through ForwardLinkage. Ids without a case are
// ignored.
void CDiagramView::OnLinkageMsg(ILinkageParam* param) {
  if (param == nullptr) return;
  const std::string from = param->GetString("view_from");
  if (IsIgnoredSender(from)) return;
  // A diagram message named by the linkage goes on as a copy, so a sent
  // linkage (the sender's object) is never changed for later receivers.
  const auto forwardAs = [this, param](const char* diagramMsgId) {
    // The clone is given back with Release rather than delete, hence the custom deleter. It lives
    // until ForwardLinkage has returned.
    std::unique_ptr<ILinkageParam, void (*)(ILinkageParam*)> copy(param->Clone(),
                                                                  [](ILinkageParam* p) { p->Release(); });
    copy->SetValue("diagram_msg_id", diagramMsgId);
    ForwardLinkage(copy.get());
  };
  switch (param->GetMsgId()) {
    case 1026:
      OpenShareIndexMonitor(499);
      break;
    case LINKAGE_CHANGE_STOCK:
      // A change this view sent itself is skipped; taking it would make the view reopen its own
      // security in answer to its own message.
      if (from != "DiagramView") OpenStockFromLinkage(param);
      break;
    case LINKAGE_SHOW_LAYOUT:
      OnOpenLayout(param);
      break;
    case 10004:
      // Only the exact text "UP" steps back. Any other direction, including a missing one, steps
      // forward.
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
    case LINKAGE_AFTER_JIANGE:
      // A list layout's selection is taken over first, so the security announced is the one the
      // user has selected. Nothing is sent when there is none.
      if (SyncSelection()) BroadcastCurrentStock();
      break;
    case 10009:
      if (m_pLayer != nullptr) {
        CDrawBaseParam values;
        int position = -1;
        // The position starts at -1 and GetNextItem moves it; 0 ends the loop. The test comes
        // after the item is stored, so an item returned together with position 0 is still copied.
        // Items with an empty key are left out.
        while (position != 0) {
          std::string key, value;
          param->GetNextItem(&position, &key, &value);
          if (!key.empty()) values.SetString(key, value);
        }
        m_pLayer->SendDiagramMsg(10009, static_cast<IDrawBaseParam*>(&values));
      }
      break;
    case LINKAGE_KEYBOARD_CMD: {
      const int command = param->GetLong("keyboard_cmd");
      // Taken before the command runs, since afterwards the view itself may be gone and could not
      // be asked.
      const std::shared_ptr<const bool> alive = AliveToken();
      RunKeyboardCommand(command);
      if (!*alive) return;  // the command's switch closed the page
      // m_pLayer is read after the command, so a command that switched the layout is reported to
      // the new layer, not to the one it started from.
      if (m_pLayer != nullptr) m_pLayer->OnBizCommand(KEYBOARD_WIZARD_CODE, command);
      ShowQuotePage();
      break;
    }
    case LINKAGE_PRINT:
      PrintCommand(param);
      break;
    case LINKAGE_TOOLBAR:
      OnToolbarCommand(param);
      break;
    case 1005:
      forwardAs("1015");
      break;
    case 1008:
      // Focus moves to the view before the key is posted. Posting queues the key, so it is handled
      // after this linkage has returned, by the same path as a typed key. Keys sent by this view
      // are skipped so they can't come round again.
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
    // The view passes itself as the IPrintFrameNotify, and the page is produced when the frame
    // calls Draw. A type other than "preview" or "now" prints nothing.
    tools->PrintPreview(this);
  } else if (type == "now") {
    tools->PrintNow(this);
  }
}

void CDiagramView::OpenStockFromLinkage(ILinkageParam* param) {
  const CodeInfo code = LinkageCode(param);
  StockUserInfo rec;
  // The linkage gives only type and code; the engine supplies the full record. A security it
  // doesn't know leaves the layout and the page as they are.
  if (m_pEngine == nullptr || !m_pEngine->GetStockInfo(&code, &rec)) return;
  const std::string name = IsKLineCodeType(code.m_wType) ? "TechAnalysis" : "FenShiChart";
  const std::shared_ptr<const bool> alive = AliveToken();
  // "AnalyseOption" stays on display and just takes the new security. From other layouts the
  // switch must succeed before the record is set and its data requested.
  if (IsCurrentLayout("AnalyseOption") || SwitchLayout(name, &rec, TRUE)) {
    SetCurrentStock(&rec, TRUE);
    RequestData(&rec, 1, 0);
  }
  if (!*alive) return;  // the diagram's answer to the switch closed the page
  // A nonzero "active_quote" updates the view without bringing its page to the front.
  if (param->GetLong("active_quote") == 0) ShowQuotePage();
}

// Resolves the layout name, then takes one of four paths: a named security, the quote list, a
// layout that requests without a security, or another layout for the security already on display.
// Paths that don't return early end by forwarding the linkage to the diagrams, which must come
// after the switch so that the new layout gets it.
void CDiagramView::OnOpenLayout(ILinkageParam* param) {
  if (param == nullptr) return;
  StockUserInfo current;
  // Copied before any switch, because the last branch requests data for the security that was on
  // display when the linkage came.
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
  // An empty code text means that the linkage names no security, which leads to the layout-only
  // branches below.
  if (!CodeInfoToText(code).empty()) {
    if (m_pEngine == nullptr || !m_pEngine->GetStockInfo(&code, &rec)) return;
    // This layout is never opened from here with a security. If it is on display, its layer gets
    // the code directly; in both cases the function ends without forwarding or raising the page.
    if (name == "HKClickQuote") {
      if (IsCurrentLayout("HKClickQuote")) {
        CDrawBaseParam values;
        values.SetString("mark_type", std::to_string(param->GetLong("mark_type")));
        values.SetString("stock_code", param->GetString("stock_code"));
        m_pLayer->SendDiagramMsg(param->GetLong("diagram_msg_id"), static_cast<IDrawBaseParam*>(&values));
      }
      return;
    }
    // A security without a layout name is shown in the current layout.
    if (name.empty()) name = in.currentLayout;
    SwitchLayout(name, &rec, TRUE);
    if (!*alive) return;
    // "diagram_no_req_stocklist" set to 1 becomes a FALSE loadMarket; the security's own data is
    // still requested on the next line.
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
  // A layout already on display counts as success without a new request, so "multistock" and
  // "multiperiod" still send their layer message when "Composition" is open.
  if (IsCurrentLayout(name)) return TRUE;
  if (!SyncSelection()) return FALSE;
  return SwitchAndRequest(name);
}

// The tool bar's commands by "toolbar_id". A friend of the view: the
// handlers use its private steps. kShowPage brings the quote page to the
// front after the handler unless the page closed meanwhile.
struct CDiagramViewToolbar {
  // Initializers of a static member have the struct's access, so the lambdas in the table share
  // its friendship. QuickTrade stands outside and is limited to the view's public methods.
  static const ToolbarCommand kCommands[];
};

namespace {
using View = CDiagramView;
}  // namespace

const ToolbarCommand CDiagramViewToolbar::kCommands[] = {
    {"back", [](View& v, ToolbarCall&) { v.OnBack(); }, kShowPage},
    {"home",
     [](View& v, ToolbarCall& c) {
       if (!v.IsCurrentLayout(v.m_strHomeLayout) && v.SwitchLayout(v.m_strHomeLayout, &c.rec, TRUE))
         v.RequestData(&c.rec, 1, 0);
     },
     kShowPage},
    {"comprehensive", [](View& v, ToolbarCall&) { v.OpenFromToolbar("StockAndInfo"); }, kShowPage},
    {"self", [](View& v, ToolbarCall&) { v.OpenSelfSelected(); }, kShowPage},
    {"buy", &QuickTrade, kStay},
    {"sell", &QuickTrade, kStay},
    {"cancel", [](View& v, ToolbarCall&) { CDiagramToTrade::CancelTradeOrder(v.m_pOwner); }, kStay},
    {"fenshi", [](View& v, ToolbarCall&) { v.OpenFromToolbar("FenShiChart"); }, kShowPage},
    {"tech", [](View& v, ToolbarCall&) { v.OpenFromToolbar("TechAnalysis"); }, kShowPage},
    {"drawlinebtn",
     [](View& v, ToolbarCall& c) {
       v.OpenFromToolbar("TechAnalysis");
       if (!*c.alive) return;
       // Called here instead of through kShowPage because the page has to be in front before the
       // layer gets its message, and kShowPage acts only after the handler.
       v.ShowQuotePage();
       v.SendLayerMsg(1013, {{"id", "drawlinebtn"}});
     },
     kStay},
    {"dealdetail", [](View& v, ToolbarCall&) { v.ToggleDealDetail(); }, kShowPage},
    {"pricebook", [](View& v, ToolbarCall&) { v.TogglePriceBook(); }, kShowPage},
    {"multistock",
     [](View& v, ToolbarCall&) {
       if (v.OpenFromToolbar("Composition")) v.SendLayerMsg(1004, {{"int", "256"}});
     },
     kShowPage},
    {"multiperiod",
     [](View& v, ToolbarCall&) {
       if (v.OpenFromToolbar("Composition")) v.SendLayerMsg(1004, {{"int", "512"}});
     },
     kShowPage},
    {"history",
     [](View& v, ToolbarCall&) {
       if (!v.SyncSelection()) return;
       // The page is brought up before the broadcast, so that it is there to hear which security
       // is meant.
       if (IMainWnd* mainWnd = v.OwnerMainWnd()) mainWnd->ShowPage("react_of_history", 1, kPublicOwner, -1);
       v.BroadcastCurrentStock();
     },
     kStay},
    {"drawline",
     [](View& v, ToolbarCall&) {
       v.SendLayerMsg(1013, {{"id", "drawline"}});
     },
     kStay},
    {"productinfo",
     [](View& v, ToolbarCall& c) {
       std::string url, key;
       if (v.m_pSystemConfig == nullptr || !v.m_pSystemConfig->GetProductInfo(url, key)) return;
       v.SyncSelection();
       v.GetCurrentStock(c.rec);
       // SyncSelection's result isn't tested; an empty code decides instead. The key is a
       // placeholder in the address: with key KEY and code 600000, "page?c=KEY" becomes
       // "page?c=600000".
       const std::string code = GetStockCode(c.rec);
       if (!code.empty()) RunTalvis("Talvis.Web", ReplaceAll(url, key, PercentEncode(code)));
     },
     kStay},
    {"extendedlayout", [](View& v, ToolbarCall& c) { v.WebButton(c.param); }, kStay},
    {"statistic",
     [](View& v, ToolbarCall& c) {
       // These four layouts stay as they are. From any other one the view goes to the chart kind
       // in m_strChartKind first, which needs a security.
       if (!v.IsCurrentLayout("FenShiChart") && !v.IsCurrentLayout("TechAnalysis") &&
           !v.IsCurrentLayout("DealDetail") && !v.IsCurrentLayout("PriceBook")) {
         if (!v.SyncSelection()) return;
         v.SwitchAndRequest(v.m_strChartKind);
       }
       if (!*c.alive) return;
       v.SendLayerMsg(1013, {{"id", "statistic"}});
     },
     kStay},
    {"blockadscription",
     [](View& v, ToolbarCall& c) {
       auto* tools = HostGetObjectAs<IMainInterface>("SeavoTools.MainInterface");
       if (tools == nullptr || !v.SyncSelection()) return;
       v.GetCurrentStock(c.rec);
       tools->OpenBlockDescription(&c.rec.m_ciStockCode);
     },
     kStay},
    {"f10",
     [](View& v, ToolbarCall&) {
       if (!v.IsCurrentLayout("F10Info") && !v.IsCurrentLayout("F10InfoFullScreen"))
         v.OpenFromToolbar("F10Info");
     },
     kShowPage},
    {"express",
     [](View& v, ToolbarCall& c) {
       CLinkageParam post;
       // This choice needs no security and opens in the quote view, so it skips the selection, the
       // other page and the code fields that the remaining choices need.
       if (c.wparam == "星空图") {
         post.SetValue("diagram_layout_name", "SkyMap");
         post.SetValue("diagram_msg_id", "0");
       } else {
         if (!v.SyncSelection()) return;
         v.GetCurrentStock(c.rec);
         if (IMainWnd* mainWnd = v.OwnerMainWnd()) mainWnd->ShowPage("jiange_diagram", 1, kPublicOwner, -1);
         post.SetValue("diagram_layout_name",
                       c.wparam == "江恩正方" ? "DiagramJiangeSquare" : "DiagramJiangeHexagon");
         post.SetValue("diagram_msg_id", "10001");
         post.SetValue("mark_type", std::to_string(c.rec.m_ciStockCode.m_wType));
         post.SetValue("stock_code", GetStockCode(c.rec));
       }
       // Posted through the owner, not run directly, so whichever window handles the layout
       // message takes it up.
       if (v.m_pOwner != nullptr) v.m_pOwner->PostLinkageMsg(LINKAGE_SHOW_LAYOUT, &post);
     },
     kStay},
    {"comprehensiveOption", [](View& v, ToolbarCall&) { v.OpenFromToolbar("AnalyseOption"); }, kShowPage},
    {"investmentscenarios",
     [](View& v, ToolbarCall& c) {
       if (!v.IsCurrentLayout("LookAtTheMarket")) v.SwitchLayout("LookAtTheMarket", nullptr, TRUE);
       if (!*c.alive) return;
       v.SendLayerMsg(1011, {});
       v.ShowQuotePage();
     },
     kStay},
    {"ld2shexpress",
     [](View& v, ToolbarCall& c) {
       // Made here and handed over directly: it stays this function's.
       CLinkageParam open;
       open.SetMsgId(LINKAGE_SHOW_LAYOUT);
       open.SetPostFlag(LINKAGE_POSTED);
       const std::string block = c.param->GetString("toolbar_type");
       open.SetValue("diagram_layout_name", "QuoteReport");
       open.SetValue("diagram_msg_id", "1002");
       open.SetValue("block_name", block);
       open.SetValue("action_name", "Grivan.SysBlock");
       // The flag is set only when the block name contains "BlkN"; otherwise the key is absent,
       // not "FALSE".
       if (block.find("BlkN") != std::string::npos) open.SetValue("BlkN", "TRUE");
       v.OnOpenLayout(&open);
     },
     kStay},
    {"rank", [](View& v, ToolbarCall& c) { v.OpenGeneralSort(GeneralSortTypeFromText(c.wparam)); }, kStay},
    {"refresh",
     [](View& v, ToolbarCall& c) {
       // OnToolbarCommand has already returned if there is no layer, so the pointer isn't tested
       // again. The redraw follows at once and doesn't wait for the requested data.
       v.m_pLayer->GetRequestData(&c.rec, 1, 1);
       v.RedrawNow();
     },
     kStay},
    {"helponline", [](View& v, ToolbarCall&) { v.HelpOnline(); }, kStay},
    {"seavoAssistant",
     [](View& v, ToolbarCall&) {
       if (IMainWnd* mainWnd = v.OwnerMainWnd()) mainWnd->ShowPage("quote_seavo_tool", 1, kPublicOwner, -1);
     },
     kStay},
    {"option_monitor",
     [](View& v, ToolbarCall&) {
       if (IMainWnd* mainWnd = v.OwnerMainWnd()) mainWnd->ShowPage("option_monitor", 1, kPublicOwner, -1);
     },
     kStay},
    {"HKClickQuote",
     [](View& v, ToolbarCall&) {
       // An empty record is passed instead of the call's, so the security on display isn't handed
       // to this layout.
       StockUserInfo none;
       if (!v.IsCurrentLayout("HKClickQuote")) v.SwitchLayout("HKClickQuote", &none, TRUE);
     },
     kStay},
    {"headlines",
     [](View& v, ToolbarCall&) {
       std::string url;
       if (v.m_pSystemConfig != nullptr && v.m_pSystemConfig->GetHeadlinesUrl(url))
         RunTalvis("Talvis.Web", url);
     },
     kStay},
};

// Fills one ToolbarCall, looks the id up in the table and runs its handler; an id not found there
// is tried as a market list. Without a layer nothing runs, which the handlers rely on.
void CDiagramView::OnToolbarCommand(ILinkageParam* param) {
  if (param == nullptr || m_pLayer == nullptr) return;
  ToolbarCall call{param, param->GetString("toolbar_id"), param->GetString("toolbar_wparam"), {}, nullptr};
  GetCurrentStock(call.rec);
  // A layout switch may close the page (a diagram's box): nothing after it
  // then.
  call.alive = AliveToken();

  for (const ToolbarCommand& command : CDiagramViewToolbar::kCommands) {
    if (call.id != command.id) continue;
    command.run(*this, call);
    // After the handler the view may no longer exist. The call is a local and the table is static,
    // so both can still be read; members can't until the token has been checked.
    if (command.after == kShowPage && *call.alive) ShowQuotePage();
    return;
  }
  // The market lists: the quote list with the market's own view.
  if (IsMarketToolbarId(call.id)) {
    // The switch is skipped when the list is already on display, but the message still goes out,
    // so pressing a second market's button changes the market within the same list.
    if (!IsCurrentLayout("QuoteReport")) SwitchLayout("QuoteReport", nullptr, TRUE);
    if (!*call.alive) return;
    SendLayerMsg(1013, {{"id", call.id}, {"wparam", call.wparam}});
    ShowQuotePage();
  }
}

void CDiagramView::WebButton(ILinkageParam* param) {
  // ResolveWebButton turns the four texts into one action and its argument; the switch only
  // carries it out. Kind None does nothing.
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
  // A dynamic_cast of NULL gives NULL, so the one test below covers a missing object name, an
  // object not found and an object without this interface.
  auto* transfer = dynamic_cast<ITransferMsgHQJY20*>(login);
  if (transfer == nullptr) return;
  std::string first, second;
  transfer->GetUserTexts(first, second);
  // Both texts are percent-encoded before they go in, so a character such as "&" in them can't
  // start a new parameter of the address.
  url = ReplaceAll(url, key1, PercentEncode(first));
  url = ReplaceAll(url, key2, PercentEncode(second));
  ShellOpenWebAddress(url, SW_SHOWNORMAL);
}
