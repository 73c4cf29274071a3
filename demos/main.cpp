// The stand-in host program. It loads the modules listed in
// "config/qxhost.ini" from its own folder, asks each plug-in for the service
// objects listed beside it, then closes the frame and unloads everything in
// order:
//
//   [Preload]            DLLs loaded first, without entity calls
//   q9sdk.dll=1
//   [Plugins]            plug-ins in load order = service objects to ask for
//   Corvel.dll=ChannelManager,Channels,HttpManager
//   [NetworkDemo]        the network scenario (network_demo.h)
//   Enabled=1
//   [LanguageDemo]       the language scenario (language_demo.h)
//   [UpdateDemo]         the update scenario (update_demo.h)
//   Enabled=1
//   [HotKeyDemo]         the hot-key scenario (hotkey_demo.h)
//   Enabled=1
//   [K8Demo]             the quote-SDK scenario (k8_demo.h)
//   Enabled=1
//   [DiagramDemo]        the diagram holder scenario (diagram_demo.h)
//   Enabled=1
//   [SlicingDemo]        the slicing scenario (slicing_demo.h)
//   Enabled=1
//   [WebDemo]            the web dialogs scenario (web_demo.h), on the
//   Enabled=1            browser scenario's engine

#include <sstream>
#include <string>
#include <vector>

#include "demos/browser_demo.h"
#include "demos/diagram_demo.h"
#include "demos/hotkey_demo.h"
#include "demos/k8_demo.h"
#include "demos/language_demo.h"
#include "demos/mainview_demo.h"
#include "demos/network_demo.h"
#include "demos/slicing_demo.h"
#include "demos/update_demo.h"
#include "demos/views_demo.h"
#include "demos/web_demo.h"
#include "libs/platform/win32.h"
#include "standins/host/host.h"
#include "standins/host/host_config.h"
#include "standins/host/host_trade_core.h"
#include "standins/host/mdengine/market_data_engine.h"

namespace {

std::vector<std::string> IniKeys(const std::string& section, const std::string& ini) {
  std::vector<char> buf(32768);
  DWORD n = GetPrivateProfileStringA(section.c_str(), nullptr, "", buf.data(), static_cast<DWORD>(buf.size()),
                                     ini.c_str());
  std::vector<std::string> keys;
  for (DWORD i = 0; i < n;) {
    std::string key(buf.data() + i);
    if (key.empty()) break;
    i += static_cast<DWORD>(key.size()) + 1;
    keys.push_back(key);
  }
  return keys;
}

std::string IniValue(const std::string& section, const std::string& key, const std::string& ini) {
  char buf[4096];
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buf, sizeof buf, ini.c_str());
  return buf;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    size_t b = item.find_first_not_of(' ');
    size_t e = item.find_last_not_of(' ');
    if (b != std::string::npos) items.push_back(item.substr(b, e - b + 1));
  }
  return items;
}

bool ExistsInFolder(const std::string& file) {
  DWORD attrs = GetFileAttributesA((qx::ExecutableFolder() + file).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int main(int argc, char** argv) {
  qx::Host& host = qx::Host::Instance();
  const std::string ini = qx::ExecutableFolder() + "config/qxhost.ini";
  host.Print("qxhost: installation folder " + qx::ExecutableFolder());

  // Host objects are registered before any module loads.
  static qx::CHostQuoteConfig quoteConfig;
  quoteConfig.textTable().LoadOverrides(qx::ExecutableFolder() + "config/TextTable.ini");
  host.RegisterObject("Cantrel.QuoteConfig", static_cast<IQuoteConfig*>(&quoteConfig));
  qx::HostFrameObjects frame;
  frame.Register(host);
  // The market-data engine, whose answers come on this (the UI) thread.
  qx::CMarketDataEngine engine(1);
  host.RegisterObject("Folvane.QXFVEngine", static_cast<IQXFVEngine*>(&engine));
  // The trading core (accounts, trade session, monitor) and the login object.
  static qx::HostTradeObjects tradeObjects;
  tradeObjects.Register(host);
  tradeObjects.ReadAccounts(ini);
  // The engine reads whether connections prove the login's token when it starts.
  quoteConfig.netConfig().SetCheckSessionAfterConnect(
      GetPrivateProfileIntA("NetworkDemo", "CheckSession", 0, ini.c_str()) != 0);

  // The browser host starts before any other module, as it must in every
  // process start.
  qx::BrowserDemo browserDemo;
  browserDemo.Initialize(host, ini);

  for (const auto& file : IniKeys("Preload", ini)) {
    if (!ExistsInFolder(file)) {
      host.Print("qxhost: " + file + " is not installed");
      continue;
    }
    if (host.Preload(file)) host.Print("qxhost: preloaded " + file);
  }

  for (const auto& file : IniKeys("Plugins", ini)) {
    if (!ExistsInFolder(file)) {
      host.Print("qxhost: " + file + " is not installed");
      continue;
    }
    qx::HostPlugin* plugin = host.LoadPlugin(file);
    if (!plugin) continue;
    for (const auto& service : SplitList(IniValue("Plugins", file, ini))) {
      void* object = plugin->getServiceObject ? plugin->getServiceObject(service.c_str(), 0) : nullptr;
      host.Print("qxhost: " + file + (object ? " offers " : " does not offer ") + service);
    }
  }

  const bool languageAnswered = qx::RunLanguageDemo(host, ini);
  const bool hotKeyRan = qx::RunHotKeyDemo(host, ini);
  const bool diagramShown = qx::RunDiagramDemo(host, frame, qx::ReadDiagramDemoSettings(ini));
  const bool mainViewShown = qx::RunMainViewDemo(host, frame, qx::ReadMainViewDemoSettings(ini));
  const bool viewsShown = qx::RunViewsDemo(host, frame, qx::ReadViewsDemoSettings(ini));
  const bool slicingRan = qx::RunSlicingDemo(host, ini);

  // The main thread is the UI thread: it handles what the modules posted to
  // it while they started (and the results the network scenario waits
  // for), then the frame closes.
  qx::NetworkDemo networkDemo;
  if (!networkDemo.Start(host, ini)) PostQuitMessage(0);
  host.RunUiLoop();
  networkDemo.Finish();
  const bool k8Ran = qx::RunK8Demo(host, quoteConfig.netConfig(), ini);
  qx::UpdateDemo updateDemo;
  updateDemo.Run(host, ini);
  if (browserDemo.Start()) host.RunUiLoop();
  const bool webShown = qx::RunWebDemo(host, frame, quoteConfig.systemConfig(), ini);
  browserDemo.Finish();

  host.NotifyFrame(FRAME_NOTIFY_CLOSING);
  host.UnloadAll();
  frame.Unregister(host);
  host.UnregisterObject("Folvane.QXFVEngine");
  tradeObjects.Unregister(host);
  host.Print("qxhost: done");
  return networkDemo.Succeeded() && updateDemo.Succeeded() && browserDemo.Succeeded() && languageAnswered &&
                 hotKeyRan && diagramShown && mainViewShown && viewsShown && slicingRan && k8Ran && webShown
             ? 0
             : 1;
}
