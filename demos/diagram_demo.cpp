#include "demos/diagram_demo.h"

#include <sstream>
#include <vector>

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

}  // namespace

bool WriteDiagramDemoLayout(std::string* path) {
  const std::string folder = ExecutableFolder() + "layout/diagram/";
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
  return CloseHandle(file) && ok;
}

const char* DiagramDemoLayout() {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
         "<root>\r\n"
         " <default>\r\n"
         "  <SH>\r\n"
         "   <DemoQuote>\r\n"
         "    <Tab tab_bar_pos=\"T\">\r\n"
         "     <Node caption=\"K线报价\" layout=\"DemoQuote\"/>\r\n"
         "     <Node caption=\"报价表\" layout=\"DemoTable\"/>\r\n"
         "    </Tab>\r\n"
         "    <DiagramLayout>\r\n"
         "     <Node location=\"L\" size=\"0.6\">\r\n"
         "      <Diagram caption=\"K线\" location=\"Chartwell.KLine\"/>\r\n"
         "     </Node>\r\n"
         "     <Node location=\"R\">\r\n"
         "      <Node location=\"T\" size=\"0.5\">\r\n"
         "       <Diagram caption=\"报价\" location=\"Tablion.QuoteTable\"/>\r\n"
         "      </Node>\r\n"
         "      <Node location=\"B\" tab_bar_pos=\"B\" active_index=\"0\">\r\n"
         "       <Diagram caption=\"日K线\" location=\"Chartwell.KLine\"/>\r\n"
         "       <Diagram caption=\"行情\" location=\"Tablion.QuoteTable\"/>\r\n"
         "      </Node>\r\n"
         "     </Node>\r\n"
         "    </DiagramLayout>\r\n"
         "   </DemoQuote>\r\n"
         "  </SH>\r\n"
         "  <Public>\r\n"
         "   <DemoQuote template=\"DemoTable\"/>\r\n"
         "   <DemoTable template=\"DemoTable\"/>\r\n"
         "   <DiagramSort template=\"DemoTable\"/>\r\n"
         "   <DiagramReactOfHistory template=\"DemoTable\"/>\r\n"
         "  </Public>\r\n"
         " </default>\r\n"
         " <Template>\r\n"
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
  return s;
}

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
                    std::string* pngPath) {
  if (!settings.enabled) return true;
  auto print = [&host](const std::string& line) { host.Print("diagram demo: " + line); };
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
  if (!window.CreateEx(0, nullptr, "qxhost", WS_POPUP | WS_VISIBLE, 0, 0, kFrameWidth, kFrameHeight, nullptr,
                       nullptr)) {
    print("FAILED: no frame window");
    return false;
  }
  frame.mainWnd.SetFrame(window.GetSafeHwnd());
  auto* holder = static_cast<IBizWindow*>(grivan->getEntityInstance("WndGrivan", window.GetSafeHwnd()));
  if (!holder) {
    print("FAILED: GetEntityInstance(WndGrivan) gave no window");
    frame.mainWnd.SetFrame(nullptr);
    return false;
  }
  CHostParam params;
  params.Set("Diagrams", settings.diagrams);
  if (!settings.layoutName.empty()) {
    params.Set("LayoutName", settings.layoutName);
    params.Set("Code", settings.code);
    params.Set("Type", std::to_string(settings.type));
  }
  frame.router.AddWindow(holder, "WndGrivan");
  bool ok = holder->Initialize(&frame.mainWnd, &frame.owner, &params) != FALSE;
  MoveWindow(holder->GetHWnd(), 0, 0, kFrameWidth, kFrameHeight, TRUE);
  const std::string shown = settings.layoutName.empty()
                                ? settings.diagrams
                                : "layout " + settings.layoutName + " for " + settings.code + " of type " +
                                      std::to_string(settings.type);
  print("opened WndGrivan with " + shown + (ok ? "" : " (its start failed)"));
  host.PumpMessages();

  std::stringstream items(settings.commands);
  std::string item, name, param;
  while (std::getline(items, item, ';')) {
    if (item.empty()) continue;
    SplitCommand(item, name, param);
    frame.mainWnd.ExecuteCommand("Grivan", name.c_str(), param.c_str());
    host.PumpMessages();
  }
  for (const std::string& line : frame.log.Take()) print(line);

  std::string folder = ExecutableFolder() + "log/";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + settings.snapshot;
  UpdateWindow(window.GetSafeHwnd());
  const bool saved = SaveWindowPng(window.GetSafeHwnd(), path.c_str()) != FALSE;
  print(saved ? "snapshot " + path : "FAILED: no snapshot at " + path);
  if (pngPath) *pngPath = path;

  frame.router.RemoveWindow(holder);
  window.DestroyWindow();  // the holder window goes with its parent
  frame.mainWnd.SetFrame(nullptr);
  host.PumpMessages();
  return ok && saved;
}

}  // namespace qx
