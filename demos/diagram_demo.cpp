/*
 * Opens Grivan windows on diagram layouts in a borderless frame and saves a PNG of each.
 * ReadDiagramDemoSettings turns the ini section into settings; RunDiagramDemo checks them, writes
 * the user layout if asked, opens a first holder, feeds it the commands and takes its picture.
 * Further shots get holders of their own in the same frame, one after another. The frame objects
 * must outlive the run, since holders are started with pointers to them. A failed start or picture
 * does not stop the run but makes its result false.
 */
#include "demos/diagram_demo.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "libs/interfaces/account_manager.h"
#include "libs/interfaces/trade_core.h"
#include "libs/platform/file.h"
#include "libs/platform/gdi/window_surface.h"
#include "libs/platform/ini.h"
#include "libs/platform/message.h"
#include "libs/platform/module.h"
#include "libs/platform/window.h"
#include "libs/platform/wnd.h"
#include "standins/host/host.h"

namespace qx {
namespace {

constexpr int kFrameWidth = 960;
constexpr int kFrameHeight = 420;

std::string IniText(const std::string& key, const std::string& fallback, const std::string& ini) {
  return ReadIniText("DiagramDemo", key, fallback, ini);
}

// "Name(param)" -> name and param; a name without parentheses has none.
void SplitCommand(const std::string& item, std::string& name, std::string& param) {
  // The first '(' and the last ')' count, so "Open(a(b))" gives Open and "a(b)". Text after the
  // last ')' is dropped, which is why ParseDiagramDemoShots checks the item's last character.
  size_t open = item.find('(');
  size_t close = item.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    name = item;
    param.clear();
    return;
  }
  name = item.substr(0, open);
  param = item.substr(open + 1, close - open - 1);
}

// A whole decimal number of 0 to 65535, nothing around it.
bool ReadType(const std::string& text, int* type) {
  // The checks keep std::stoi from throwing: at most five digits, 99999, fit an int. 70000 passes
  // them and is refused by the last line, with *type already written.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *type = std::stoi(text);
  return *type <= 0xFFFF;
}

// A file name in log/: no folder part, ends in ".png".
bool IsPngFileName(const std::string& name) {
  // A bare ".png" is too short, "a.PNG" fails because case counts, and "a..png" fails for its two
  // dots.
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 &&
         name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

// "valid, logged in, Shanghai 3, Shenzhen 3" and the like for one
// host account; "none" when the host has no such account.
std::string AccountText(IAccountManager* accounts, int id) {
  IBrandixAccount* account = accounts != nullptr ? accounts->GetAccount(id) : nullptr;
  if (account == nullptr) return "none";
  std::string text = account->IsValid() ? "valid" : "not valid";
  text += account->IsLoggedIn() ? ", logged in" : ", not logged in";
  // The two market states are printed as bare numbers, and for the ACCOUNT_LEVEL2 id alone.
  if (id == ACCOUNT_LEVEL2) {
    text += ", Shanghai " + std::to_string(account->GetSHLevel2State()) + ", Shenzhen " +
            std::to_string(account->GetSZLevel2State());
  }
  return text;
}

}  // namespace

// All or nothing: one bad item empties the list and is handed back in bad, which is left untouched
// on success. Empty items are skipped, so "" and "A(x,7,a.png);" are both valid. The second gives
// one shot with layoutName A, code x, type 7 and snapshot a.png.
bool ParseDiagramDemoShots(const std::string& text, std::vector<DiagramDemoShot>* shots, std::string* bad) {
  shots->clear();
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ';')) {
    if (item.empty()) continue;
    DiagramDemoShot shot;
    std::string param;
    SplitCommand(item, shot.layoutName, param);
    std::vector<std::string> fields;
    std::stringstream parts(param);
    std::string field;
    while (std::getline(parts, field, ',')) fields.push_back(field);
    // std::getline yields no empty last field, so the commas are counted too: "x,7,a.png," splits
    // into three fields but has three commas and is refused. The size test must stand before the
    // fields are read.
    const bool ok = item.back() == ')' && std::count(param.begin(), param.end(), ',') == 2 &&
                    !shot.layoutName.empty() && shot.layoutName.find_first_of("(),") == std::string::npos &&
                    fields.size() == 3 && !fields[0].empty() && ReadType(fields[1], &shot.type) &&
                    IsPngFileName(fields[2]);
    if (!ok) {
      shots->clear();
      if (bad) *bad = item;
      return false;
    }
    shot.code = fields[0];
    shot.snapshot = fields[2];
    shots->push_back(shot);
  }
  return true;
}

// Replaces a layout file that is already there. *path is set before the file is opened, so callers
// can name it when this returns false.
bool WriteDiagramDemoLayout(std::string* path) {
  const std::string folder = ExecutableFolder() + "layout/diagram/";
  // CreateDirectoryA makes one level at a time, so the parent comes first. The results are ignored
  // because an existing folder also reports failure; a folder that is really missing shows when
  // the file is opened.
  CreateDirectoryA((ExecutableFolder() + "layout").c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  *path = folder + "DiagramLayout.xml";
  HANDLE file =
      CreateFileA(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string text = DiagramDemoLayout();
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  // CloseHandle stands first so that the file is closed even when the write failed.
  return CloseHandle(file) && ok;
}

// A constant text that callers do not free. Each template attribute names a child of the Template
// element, DemoQuote or DemoTable, so renaming one there means changing its references.
const char* DiagramDemoLayout() {
  // "DemoQuote" is the same whatever the accounts: a Level-2 account asks
  // for "Level2/SH/DemoQuote" first, and the other pictures stay as they are.
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
         "<root>\r\n"
         " <Level2>\r\n"
         "  <SH>\r\n"
         "   <DemoQuote template=\"DemoQuote\"/>\r\n"
         "   <DemoLevel2>\r\n"
         "    <Tab tab_bar_pos=\"B\">\r\n"
         "     <Node caption=\"Level-2 十档\" layout=\"DemoLevel2\"/>\r\n"
         "     <Node caption=\"K线报价\" layout=\"DemoQuote\"/>\r\n"
         "    </Tab>\r\n"
         "    <DiagramLayout>\r\n"
         "     <Node location=\"L\" size=\"0.4\">\r\n"
         "      <Diagram caption=\"十档\" location=\"Tablion.QuoteTable\"/>\r\n"
         "     </Node>\r\n"
         "     <Node location=\"R\">\r\n"
         "      <Diagram caption=\"K线\" location=\"Chartwell.KLine\"/>\r\n"
         "     </Node>\r\n"
         "    </DiagramLayout>\r\n"
         "   </DemoLevel2>\r\n"
         "  </SH>\r\n"
         " </Level2>\r\n"
         " <HKLevel2>\r\n"
         "  <HK>\r\n"
         "   <DemoLevel2>\r\n"
         "    <Tab tab_bar_pos=\"T\">\r\n"
         "     <Node caption=\"港股Level-2\" layout=\"DemoLevel2\"/>\r\n"
         "     <Node caption=\"报价表\" layout=\"DemoTable\"/>\r\n"
         "    </Tab>\r\n"
         "    <DiagramLayout>\r\n"
         "     <Node location=\"T\" size=\"0.6\">\r\n"
         "      <Diagram caption=\"K线\" location=\"Chartwell.KLine\"/>\r\n"
         "     </Node>\r\n"
         "     <Node location=\"B\">\r\n"
         "      <Diagram caption=\"经纪队列\" location=\"Tablion.QuoteTable\"/>\r\n"
         "     </Node>\r\n"
         "    </DiagramLayout>\r\n"
         "   </DemoLevel2>\r\n"
         "  </HK>\r\n"
         " </HKLevel2>\r\n"
         " <default>\r\n"
         "  <SH>\r\n"
         "   <DemoQuote template=\"DemoQuote\"/>\r\n"
         "  </SH>\r\n"
         "  <Public>\r\n"
         "   <DemoQuote template=\"DemoTable\"/>\r\n"
         "   <DemoTable template=\"DemoTable\"/>\r\n"
         "   <DemoLevel2 template=\"DemoTable\"/>\r\n"
         "   <DiagramSort template=\"DemoTable\"/>\r\n"
         "   <DiagramReactOfHistory template=\"DemoTable\"/>\r\n"
         "  </Public>\r\n"
         " </default>\r\n"
         " <Template>\r\n"
         "  <DemoQuote>\r\n"
         "   <Tab tab_bar_pos=\"T\">\r\n"
         "    <Node caption=\"K线报价\" layout=\"DemoQuote\"/>\r\n"
         "    <Node caption=\"报价表\" layout=\"DemoTable\"/>\r\n"
         "   </Tab>\r\n"
         "   <DiagramLayout>\r\n"
         "    <Node location=\"L\" size=\"0.6\">\r\n"
         "     <Diagram caption=\"K线\" location=\"Chartwell.KLine\"/>\r\n"
         "    </Node>\r\n"
         "    <Node location=\"R\">\r\n"
         "     <Node location=\"T\" size=\"0.5\">\r\n"
         "      <Diagram caption=\"报价\" location=\"Tablion.QuoteTable\"/>\r\n"
         "     </Node>\r\n"
         "     <Node location=\"B\" tab_bar_pos=\"B\" active_index=\"0\">\r\n"
         "      <Diagram caption=\"日K线\" location=\"Chartwell.KLine\"/>\r\n"
         "      <Diagram caption=\"行情\" location=\"Tablion.QuoteTable\"/>\r\n"
         "     </Node>\r\n"
         "    </Node>\r\n"
         "   </DiagramLayout>\r\n"
         "  </DemoQuote>\r\n"
         "  <DemoTable>\r\n"
         "   <DiagramLayout>\r\n"
         "    <Node location=\"\">\r\n"
         "     <Diagram caption=\"报价\" location=\"Tablion.QuoteTable\"/>\r\n"
         "    </Node>\r\n"
         "   </DiagramLayout>\r\n"
         "  </DemoTable>\r\n"
         " </Template>\r\n"
         " <SingleDiagram>\r\n"
         "  <DemoQuote template=\"DemoTable\"/>\r\n"
         " </SingleDiagram>\r\n"
         "</root>\r\n";
}

// The casts fix which interface the registered pointer refers to, so a reader must cast back to
// the same one. The host gets pointers to members of this object, which therefore has to outlive
// the registration; Unregister ends it.
void HostFrameObjects::Register(Host& host) {
  host.RegisterObject("IMainWnd", static_cast<IMainWnd*>(&mainWnd));
  host.RegisterObject("KeyBoard.KeyBoard", static_cast<IKeyBoard*>(&keyboard));
}

void HostFrameObjects::Unregister(Host& host) {
  host.UnregisterObject("IMainWnd");
  host.UnregisterObject("KeyBoard.KeyBoard");
}

DiagramDemoSettings ReadDiagramDemoSettings(const std::string& iniPath) {
  DiagramDemoSettings s;
  s.enabled = GetPrivateProfileIntA("DiagramDemo", "Enabled", 0, iniPath.c_str()) != 0;
  s.diagrams = IniText("Diagrams", "", iniPath);
  s.layoutName = IniText("LayoutName", "", iniPath);
  s.code = IniText("Code", "", iniPath);
  s.type = GetPrivateProfileIntA("DiagramDemo", "Type", -1, iniPath.c_str());
  s.userLayout = GetPrivateProfileIntA("DiagramDemo", "UserLayout", 0, iniPath.c_str()) != 0;
  s.commands = IniText("Commands", "", iniPath);
  s.snapshot = IniText("Snapshot", "diagram.png", iniPath);
  // The result is not needed: a bad item lands in badShot, and RunDiagramDemo refuses to run on
  // it.
  ParseDiagramDemoShots(IniText("Shots", "", iniPath), &s.shots, &s.badShot);
  return s;
}

// Writes the layout without asking for the userLayout setting, unlike RunDiagramDemo. A null
// result means that the reason was printed; *logFolder is set on success alone.
HostPlugin* PrepareGrivanDemo(Host& host, const std::function<void(const std::string&)>& print,
                              std::string* logFolder) {
  HostPlugin* grivan = host.FindPlugin("Grivan");
  if (!grivan || !grivan->getEntityInstance) {
    print("FAILED: Grivan.dll is not loaded");
    return nullptr;
  }
  std::string layoutPath;
  if (!WriteDiagramDemoLayout(&layoutPath)) {
    print("FAILED: cannot write the user layout " + layoutPath);
    return nullptr;
  }
  *logFolder = ExecutableFolder() + "log/";
  CreateDirectoryA(logFolder->c_str(), nullptr);
  return grivan;
}

bool RunDiagramDemo(Host& host, HostFrameObjects& frame, const DiagramDemoSettings& settings,
                    std::string* pngPath, std::vector<std::string>* shotPaths) {
  if (!settings.enabled) return true;
  auto print = [&host](const std::string& line) { host.Print("diagram demo: " + line); };
  if (!settings.badShot.empty()) {
    print("FAILED: Shots= item \"" + settings.badShot + "\" is not Layout(code,type,file.png)");
    return false;
  }
  HostPlugin* grivan = host.FindPlugin("Grivan");
  if (!grivan || !grivan->getEntityInstance) {
    print("FAILED: Grivan.dll is not loaded");
    return false;
  }
  if (settings.userLayout) {
    std::string layoutPath;
    if (!WriteDiagramDemoLayout(&layoutPath)) {
      print("FAILED: cannot write the user layout " + layoutPath);
      return false;
    }
    print("user layout " + layoutPath);
  }
  CWnd window;
  // A popup without a border has a client area of the full 960 by 420, which the holder fills.
  if (!window.CreateEx(0, nullptr, "qxhost", WS_POPUP | WS_VISIBLE, 0, 0, kFrameWidth, kFrameHeight, nullptr,
                       nullptr)) {
    print("FAILED: no frame window");
    return false;
  }
  // The holder is given mainWnd at its start, so the frame handle has to be in place first. The
  // exits below reset it to null before the function returns.
  frame.mainWnd.SetFrame(window.GetSafeHwnd());
  std::string folder = ExecutableFolder() + "log/";
  CreateDirectoryA(folder.c_str(), nullptr);

  // A holder window over the whole frame, started with `params`; NULL when
  // the module gave none.
  const auto open = [&](CHostParam& params, const std::string& shown, bool* started) -> IBizWindow* {
    auto* holder = static_cast<IBizWindow*>(grivan->getEntityInstance("WndGrivan", window.GetSafeHwnd()));
    if (!holder) {
      print("FAILED: GetEntityInstance(WndGrivan) gave no window");
      return nullptr;
    }
    // The router learns of the holder before Initialize runs, and the code that called open takes
    // it out again. A failed start still returns the holder, with *started false, so that it is
    // pictured and closed like the others.
    frame.router.AddWindow(holder, "WndGrivan");
    *started = holder->Initialize(&frame.mainWnd, &frame.owner, &params) != FALSE;
    MoveWindow(holder->GetHWnd(), 0, 0, kFrameWidth, kFrameHeight, TRUE);
    print("opened WndGrivan with " + shown + (*started ? "" : " (its start failed)"));
    // Handles what the start and the move have posted, so that commands and pictures meet a
    // settled window.
    host.PumpMessages();
    return holder;
  };
  const auto snapshot = [&](const std::string& name) -> std::string {
    const std::string path = folder + name;
    // Paints what is still invalid now, so the picture does not show a stale frame. An empty
    // result means failure.
    UpdateWindow(window.GetSafeHwnd());
    const bool saved = SaveWindowPng(window.GetSafeHwnd(), path.c_str()) != FALSE;
    print(saved ? "snapshot " + path : "FAILED: no snapshot at " + path);
    return saved ? path : std::string();
  };
  const auto layoutText = [](const std::string& layout, const std::string& code, int type) {
    return "layout " + layout + " for " + code + " of type " + std::to_string(type);
  };

  CHostParam params;
  params.Set("Diagrams", settings.diagrams);
  if (!settings.layoutName.empty()) {
    params.Set("LayoutName", settings.layoutName);
    params.Set("Code", settings.code);
    params.Set("Type", std::to_string(settings.type));
  }
  bool ok = false;
  IBizWindow* holder =
      open(params,
           settings.layoutName.empty() ? settings.diagrams
                                       : layoutText(settings.layoutName, settings.code, settings.type),
           &ok);
  if (!holder) {
    frame.mainWnd.SetFrame(nullptr);
    return false;
  }

  std::stringstream items(settings.commands);
  std::string item, name, param;
  while (std::getline(items, item, ';')) {
    if (item.empty()) continue;
    SplitCommand(item, name, param);
    // "Show(1);;Hide" runs Show with "1" and then Hide with an empty parameter. Messages are
    // handled after each command so that what it posted is done before the next one.
    frame.mainWnd.ExecuteCommand("Grivan", name.c_str(), param.c_str());
    host.PumpMessages();
  }
  for (const std::string& line : frame.log.Take()) print(line);

  const std::string path = snapshot(settings.snapshot);
  bool saved = !path.empty();
  if (pngPath) *pngPath = folder + settings.snapshot;
  // The holder frees itself when its window goes, so the router must let go of it first.
  frame.router.RemoveWindow(holder);
  DestroyWindow(holder->GetHWnd());  // the holder frees itself with its window
  host.PumpMessages();

  // Each further picture in a holder of its own: the layout it resolves
  // follows the host's accounts, printed first.
  if (!settings.shots.empty()) {
    auto* core = static_cast<IBrandixObj*>(host.FindObject("Brandix.BrandixObj"));
    // A host without the object gives null accounts, which AccountText prints as "none".
    IAccountManager* accounts = core != nullptr ? core->GetAccountManager() : nullptr;
    print("accounts: Level-2 " + AccountText(accounts, ACCOUNT_LEVEL2) + "; Hong Kong Level-2 " +
          AccountText(accounts, ACCOUNT_HK_LEVEL2));
  }
  for (const DiagramDemoShot& shot : settings.shots) {
    // Built anew for each shot, so nothing from the first window or the shot before carries over.
    CHostParam shotParams;
    shotParams.Set("LayoutName", shot.layoutName);
    shotParams.Set("Code", shot.code);
    shotParams.Set("Type", std::to_string(shot.type));
    bool started = false;
    IBizWindow* shotHolder = open(shotParams, layoutText(shot.layoutName, shot.code, shot.type), &started);
    if (!shotHolder) {
      // One shot without a window fails the run, but the remaining shots are still taken.
      ok = false;
      continue;
    }
    ok = ok && started;
    const std::string shotPath = snapshot(shot.snapshot);
    saved = saved && !shotPath.empty();
    if (shotPaths) shotPaths->push_back(folder + shot.snapshot);
    frame.router.RemoveWindow(shotHolder);
    DestroyWindow(shotHolder->GetHWnd());
    host.PumpMessages();
  }

  window.DestroyWindow();
  frame.mainWnd.SetFrame(nullptr);
  // Handles what destroying the frame left in the queue before the caller goes on.
  host.PumpMessages();
  return ok && saved;
}

}  // namespace qx
