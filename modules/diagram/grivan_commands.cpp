/*
 * Turns a menu command's name into its action through one table, which RunGrivanCommand searches
 * from the top. An action gets the host's main window, the command name and the parameter text,
 * and from these it sends or posts linkage messages, shows or hides a page, sets the font sizes or
 * calls the window directly. Nothing is kept between commands: the main window and the
 * configuration are looked up again for each one that needs them.
 */
#include "modules/diagram/grivan_commands.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "libs/common/host_lookup.h"
#include "libs/common/text_utils.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/interfaces/system_config.h"
#include "libs/linkage/linkage_param.h"

namespace {

// Used both to show a page and to ask whether it is shown, so the two calls speak of the same
// page.
constexpr char kOwner[] = "public_owner";
constexpr int kPageShow = 1;
constexpr int kPageHide = 3;

using Values = std::initializer_list<std::pair<const char*, std::string>>;

// A linkage message built on a local parameter, which the host copies for
// a posted delivery; the parameter goes when the call returns.
void Linkage(IMainWnd* main, int msgId, int post, Values values) {
  // The id and the post flag go into the parameter and again into the SendLinkage call; the two
  // copies must agree.
  CLinkageParam param;
  param.SetMsgId(msgId);
  param.SetPostFlag(post);
  for (const auto& [key, value] : values) param.SetValue(key, value);
  main->SendLinkage(msgId, &param, 0, post);
}

void Send(IMainWnd* main, int msgId, Values values) {
  Linkage(main, msgId, LINKAGE_SENT, values);
}

void Post(IMainWnd* main, int msgId, Values values) {
  Linkage(main, msgId, LINKAGE_POSTED, values);
}

void ShowPage(IMainWnd* main, const char* page, int mode) {
  main->ShowPage(page, mode, kOwner, -1);
}

// The two first comma-separated pieces (empty pieces skipped); false when
// there are fewer.
bool TwoPieces(const std::string& param, std::string& first, std::string& second) {
  std::vector<std::string> pieces;
  // On failure neither output is touched. For "7,,1,x" the pieces are "7", "1" and "x": the first
  // two are returned and the rest is ignored.
  if (SplitString(param, ",", pieces) < 2) return false;
  first = pieces[0];
  second = pieces[1];
  return true;
}

// Font size modes: 0 normal, 1 big, 2 large.
void SetFontSizeMode(IMainWnd* main, int mode) {
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  ISystemConfig* system = config ? config->GetSystemConfig() : nullptr;
  // Without a system configuration there are no sizes to read, so not even the window's mode
  // changes.
  if (!system) return;
  // Any mode other than 0 and 1 takes the large size.
  const int size = mode == 0   ? system->GetNormalFontSize()
                   : mode == 1 ? system->GetBigFontSize()
                               : system->GetLargeFontSize();
  main->SetFontSizeMode(mode);
  system->SetFontSizeMode(mode);
  IFontConfig* fonts = config->GetFontConfig();
  // By now the mode is already set in the window and the configuration; without a font
  // configuration only the individual font sizes stay as they were.
  if (!fonts) return;
  // Pairs of font id and size, derived from the one configured size. With size 12, fonts 2003,
  // 2004 and 1 get 12, font 4 gets 14 and font 2 gets 11.
  const std::pair<int, int> sizes[] = {{2003, size}, {2004, size}, {4, size + 2}, {1, size}, {2, size - 1}};
  for (const auto& [fontId, fontSize] : sizes) fonts->SetFontSize(fontId, fontSize);
}

void OpenJiange(IMainWnd* main, const char* layout) {
  // The layout message is sent, not posted, so that it is delivered before the page is shown.
  Send(main, LINKAGE_SHOW_LAYOUT, {{"diagram_layout_name", layout}, {"diagram_msg_id", "0"}});
  Post(main, LINKAGE_AFTER_JIANGE, {});
  ShowPage(main, "jiange_diagram", kPageShow);
}

void OpenAnalyseReport(IMainWnd* main, const std::string& param) {
  // The match is exact, including case: "strength" gives type "2", while an empty or unknown word
  // gives NULL and sends nothing.
  const char* type = param == "formula"        ? "1"
                     : param == "strength"     ? "2"
                     : param == "stageranking" ? "3"
                                               : nullptr;
  if (!type) return;
  Send(main, LINKAGE_SHOW_LAYOUT,
       {{"diagram_layout_name", "AnalyseReport"}, {"diagram_msg_id", "1019"}, {"analyse_type", type}});
}

// "Grivan.SysBlock" and "Grivan.dynamic".
void SystemBlock(IMainWnd* main, const std::string& command, const std::string& param) {
  // Built by hand instead of through Post, whose value list is fixed, because the "BlkN" key is
  // added for some parameters only.
  CLinkageParam linkage;
  linkage.SetMsgId(LINKAGE_SHOW_LAYOUT);
  linkage.SetPostFlag(LINKAGE_POSTED);
  linkage.SetValue("diagram_layout_name", "QuoteReport");
  linkage.SetValue("diagram_msg_id", "1002");
  linkage.SetValue("block_name", param);
  // Two commands share this function; the full command name lets a receiver tell them apart.
  linkage.SetValue("action_name", command);
  // Matches the text anywhere in the block name, with case. Otherwise the key is left out, not set
  // to "FALSE".
  if (param.find("BlkN") != std::string::npos) linkage.SetValue("BlkN", "TRUE");
  main->SendLinkage(LINKAGE_SHOW_LAYOUT, &linkage, 0, LINKAGE_POSTED);
}

void SortOfColumn(IMainWnd* main, const std::string& param) {
  std::string column, ascending;
  if (!TwoPieces(param, column, ascending)) return;
  // The market list is fixed and only the column and direction come from the command: "5,TRUE"
  // gives sort_col_id "5" and ascending "TRUE", passed on as text.
  Post(main, LINKAGE_SHOW_LAYOUT,
       {{"diagram_layout_name", "QuoteReport"},
        {"diagram_msg_id", "1003"},
        {"market_array", "1101,1201,1206,120d"},
        {"sort_col_id", column},
        {"ascending", ascending}});
}

void CodeChange(IMainWnd* main, const std::string& param) {
  std::string code, market;
  if (!TwoPieces(param, code, market)) return;
  // The order of the pieces matters: "ABC,7" gives stock_code "ABC" and mark_type "7".
  Send(main, LINKAGE_CHANGE_STOCK, {{"stock_code", code}, {"mark_type", market}});
}

// The action is a plain function pointer, so a lambda in the table cannot capture anything; what
// it needs must come through the three arguments.
struct Command {
  const char* name;
  void (*run)(IMainWnd* main, const std::string& command, const std::string& param);
};

// The first entry with a matching name wins, so a second entry with the same name would never run.
const Command kCommands[] = {
    {"Grivan.OpenJiangeSquare",
     [](IMainWnd* m, const std::string&, const std::string&) { OpenJiange(m, "DiagramJiangeSquare"); }},
    {"Grivan.OpenJiangeHexagon",
     [](IMainWnd* m, const std::string&, const std::string&) { OpenJiange(m, "DiagramJiangeHexagon"); }},
    {"Grivan.OpenSkyMap",
     [](IMainWnd* m, const std::string&, const std::string&) {
       Send(m, LINKAGE_SHOW_LAYOUT, {{"diagram_layout_name", "SkyMap"}, {"diagram_msg_id", "0"}});
     }},
    {"Grivan.OpenAnalyseReport",
     [](IMainWnd* m, const std::string&, const std::string& p) { OpenAnalyseReport(m, p); }},
    {"Grivan.PrintPreview",
     [](IMainWnd* m, const std::string&, const std::string&) {
       Post(m, LINKAGE_PRINT, {{"print_type", "preview"}});
     }},
    {"Grivan.PrintNow",
     [](IMainWnd* m, const std::string&, const std::string&) {
       Post(m, LINKAGE_PRINT, {{"print_type", "now"}});
     }},
    {"Grivan.OpenInfoTree",
     [](IMainWnd* m, const std::string&, const std::string&) {
       // Works as a toggle: a page that is shown now is hidden, otherwise it is shown.
       ShowPage(m, "information", m->IsPageShown("information", kOwner) ? kPageHide : kPageShow);
     }},
    {"Grivan.FrontEndDisplay",
     [](IMainWnd* m, const std::string&, const std::string&) { m->FrontEndDisplay(); }},
    {"Grivan.NormalFontSize",
     [](IMainWnd* m, const std::string&, const std::string&) { SetFontSizeMode(m, 0); }},
    {"Grivan.BigFontSize",
     [](IMainWnd* m, const std::string&, const std::string&) { SetFontSizeMode(m, 1); }},
    {"Grivan.LargeFontSize",
     [](IMainWnd* m, const std::string&, const std::string&) { SetFontSizeMode(m, 2); }},
    {"Grivan.FullScreen", [](IMainWnd* m, const std::string&, const std::string&) { m->FullScreen(); }},
    {"Grivan.SelfBlock",
     [](IMainWnd* m, const std::string&, const std::string& p) {
       Post(m, LINKAGE_SHOW_LAYOUT,
            {{"diagram_layout_name", "QuoteReport"},
             {"diagram_msg_id", "1002"},
             {"block_name", p},
             {"default_sort_flag", "FALSE"}});
     }},
    {"Grivan.SysBlock", SystemBlock},
    {"Grivan.dynamic", SystemBlock},
    {"Grivan.BlockMonitor",
     [](IMainWnd* m, const std::string&, const std::string& p) {
       Post(m, LINKAGE_KEYBOARD_CMD, {{"keyboard_cmd", p}});
     }},
    {"Grivan.StockShareIndexMonitor",
     [](IMainWnd* m, const std::string&, const std::string& p) {
       Post(m, LINKAGE_KEYBOARD_CMD, {{"keyboard_cmd", p}});
     }},
    {"Grivan.Market",
     [](IMainWnd* m, const std::string&, const std::string& p) {
       Post(m, LINKAGE_SHOW_LAYOUT,
            {{"diagram_layout_name", "QuoteReport"}, {"diagram_msg_id", "1003"}, {"market_array", p}});
     }},
    {"Grivan.SortOfCol", [](IMainWnd* m, const std::string&, const std::string& p) { SortOfColumn(m, p); }},
    {"Grivan.GeneralSort",
     [](IMainWnd* m, const std::string&, const std::string& p) {
       // The page is shown before the type is posted, so the message follows the request to open
       // it.
       ShowPage(m, "general_sort", kPageShow);
       Post(m, LINKAGE_GENERAL_SORT, {{"type", p}});
     }},
    {"Grivan.FakeToolBar",
     [](IMainWnd* m, const std::string&, const std::string& p) {
       Post(m, LINKAGE_TOOLBAR, {{"toolbar_id", p}});
     }},
    {"Grivan.CodeChange", [](IMainWnd* m, const std::string&, const std::string& p) { CodeChange(m, p); }},
    {"Grivan.AHRelated",
     [](IMainWnd* m, const std::string&, const std::string&) {
       Send(m, LINKAGE_SHOW_LAYOUT, {{"diagram_layout_name", "AHRelated"}, {"diagram_msg_id", "0"}});
     }},
    {"Grivan.HKStockConnect",
     [](IMainWnd* m, const std::string&, const std::string&) {
       // The keyboard command is fixed here; the menu parameter is ignored.
       Post(m, LINKAGE_KEYBOARD_CMD, {{"keyboard_cmd", "399"}});
     }},
};

}  // namespace

// The result tells whether the name was recognised, not whether the action did anything: a
// parameter with missing pieces still gives true.
bool RunGrivanCommand(const char* command, const char* param) {
  if (!command) return false;
  for (const Command& c : kCommands) {
    if (std::strcmp(command, c.name) != 0) continue;
    // Looked up only after a name has matched, so an unknown command never asks the host for its
    // window.
    auto* main = HostGetObjectAs<IMainWnd>("IMainWnd");
    // A NULL parameter is replaced first, because a std::string must not be built from a null
    // pointer.
    if (main) c.run(main, command, param ? param : "");
    return true;
  }
  return false;
}
