/*
 * Runs the engine's life and owns the registry of browsers. Initialize gathers the settings,
 * obtains the engine, lets it handle a helper process, loads the allow-list and starts it;
 * CreateBrowser gives out browsers only after that has succeeded. Each browser receives the
 * engine, the mode and the shared allow-list in its context, and leaves the registry through
 * DestroyBrowser. A browser whose name was already taken is tracked in a side list, so index, name
 * and count lookups do not see it.
 */
#include "modules/browser/cef_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"
#include "modules/browser/cef3_browser.h"

CCefManager::CCefManager() = default;

CCefManager::~CCefManager() = default;

CCefManager& CCefManager::Instance() {
  static CCefManager manager;
  return manager;
}

std::vector<std::string> CCefManager::CommandLine() {
  if (!m_args.empty()) return m_args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Arguments are separated by NUL bytes. "a\0b\0" gives "a" and "b": the final NUL puts start at
  // the end, so no empty argument is added, while an empty one in the middle is kept.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

qx::IBrowserEngine* CCefManager::LoadEngine() {
  // An engine given by SetEngine or loaded earlier is reused. After a failed load m_engine is
  // still null, so the next Initialize tries again.
  if (m_engine) return m_engine;
  std::string path;
  if (const char* env = std::getenv("QX_PLEXOR_ENGINE"); env && *env) {
    path = env;
  } else {
    char self[4096] = {};
    GetModuleFileNameA(QxThisModule(), self, sizeof self);
    path = self;
    // A GBK character whose trail byte is '\' stays in the folder's name.
    path = qx::PathFolder(path) + "PlexorEngine.dll";
  }
  // The engine module stays loaded for the rest of the process: an engine's
  // threads and libraries cannot be unloaded safely.
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return nullptr;
  auto create = reinterpret_cast<PFN_QxCreateBrowserEngine>(GetProcAddress(module, "QxCreateBrowserEngine"));
  m_engine = create ? create() : nullptr;
  return m_engine;
}

bool CCefManager::Initialize(HINSTANCE instance, bool aloneTrade) {
  QX_CHECK_THREAD(m_thread);
  m_instance = instance;
  m_aloneTrade = aloneTrade;
  // A repeated call while running still updates the instance and the mode above, but does not
  // restart the engine or reread its settings.
  if (m_running) return true;

  qx::EngineSettings settings;
  settings.queryFunction = kQueryFunction;
  settings.cancelFunction = kCancelFunction;
  bool remoteDebugging = false;
  if (auto* quoteConfig = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig")) {
    if (ISystemConfig* system = quoteConfig->GetSystemConfig()) {
      settings.highDpi = system->IsHighDpi() != FALSE;
      remoteDebugging = system->IsRemoteDebugging() != FALSE;
    }
  }

  std::string type;
  for (const std::string& arg : CommandLine()) {
    // "--type=" is 7 characters long, so "--type=renderer" leaves "renderer". If the switch occurs
    // twice, the last one counts.
    if (arg.rfind("--type=", 0) == 0) type = arg.substr(7);
  }
  const qx::EngineAppKind app = type == "renderer" ? qx::EngineAppKind::Renderer : qx::EngineAppKind::Browser;

  qx::IBrowserEngine* engine = LoadEngine();
  if (!engine) return false;
  // Zero or more means that this process was a helper and its work is done, so it must not go on
  // to start an engine of its own. A negative result means the main process.
  if (engine->ExecuteProcess(CommandLine(), app) >= 0) return false;

  // Chromium's sandbox stays on; it cannot run as root, and only then is it off.
  settings.noSandbox = geteuid() == 0;
  settings.multiThreadedMessageLoop = true;
  settings.remoteDebuggingPort = remoteDebugging ? kRemoteDebuggingPort : 0;
  if (remoteDebugging) {
    // The developer tools take no password: whoever reaches the port drives
    // every page, the trusted trade pages and their queries among them.
    QXLOG(LOG_LEVEL_INFO,
          "remote debugging is on at 127.0.0.1:%d: any user of this computer can take over the pages shown",
          kRemoteDebuggingPort);
  }

  // Loaded before the engine starts, so the list is in place before a page can send a query.
  m_allowList.Load(qx::ExecutableFolder() + "config/Plexor.ini");
  m_running = engine->Initialize(settings);
  return m_running;
}

void CCefManager::Uninitialize() {
  QX_CHECK_THREAD(m_thread);
  if (!m_running) return;
  // Cleared before Shutdown, so a CreateBrowser call made while the engine closes down gets null.
  // m_engine is kept for a later Initialize.
  m_running = false;
  m_engine->Shutdown();
}

void CCefManager::CreateBrowser(IPlexor** out, const char* name) {
  QX_CHECK_THREAD(m_thread);
  if (!out) return;
  *out = nullptr;
  const std::string key = name ? name : "";
  if (!m_running) return;
  CCef3Browser::Context context;
  context.instance = m_instance;
  context.engine = m_engine;
  context.aloneTrade = m_aloneTrade;
  context.mainWnd = HostGetObjectAs<IMainWnd>("IMainWnd");
  context.allowList = &m_allowList;
  auto* browser = new CCef3Browser(context);
  // A second browser under a taken name works as well; only the first one is
  // registered, and the manager keeps the other for DestroyBrowser.
  if (!m_browsers.emplace(key, browser).second) m_unregistered.push_back(browser);
  *out = browser;
}

void CCefManager::DestroyBrowser(IPlexor* browser) {
  QX_CHECK_THREAD(m_thread);
  if (!browser) return;
  std::map<std::string, IPlexor*> kept;
  std::vector<IPlexor*> gone;
  // The browser is taken out of both lists before Destroy is called, so lookups made during
  // Destroy no longer find it. Its name becomes free, but an unregistered browser made under that
  // name does not move up. A pointer found in neither list is left alone.
  for (const auto& [name, b] : m_browsers) {
    if (b == browser) {
      gone.push_back(b);
    } else {
      kept.emplace(name, b);
    }
  }
  m_browsers.swap(kept);
  auto stray = std::find(m_unregistered.begin(), m_unregistered.end(), browser);
  if (stray != m_unregistered.end()) {
    m_unregistered.erase(stray);
    gone.push_back(browser);
  }
  for (IPlexor* b : gone) b->Destroy();
}

IPlexor* CCefManager::GetBrowserByIndex(int index) {
  QX_CHECK_THREAD(m_thread);
  // Indexes follow name order, not creation order: after creating "b" and then "a", index 0 is
  // "a". Adding or removing a browser can shift the others.
  if (index < 0 || index >= static_cast<int>(m_browsers.size())) return nullptr;
  auto it = m_browsers.begin();
  std::advance(it, index);
  return it->second;
}

IPlexor* CCefManager::GetBrowserByName(const char* name) {
  QX_CHECK_THREAD(m_thread);
  auto it = m_browsers.find(name ? name : "");
  return it == m_browsers.end() ? nullptr : it->second;
}

int CCefManager::GetBrowserCount() {
  QX_CHECK_THREAD(m_thread);
  return static_cast<int>(m_browsers.size());
}

bool CCefManager::IsAloneTrade() {
  QX_CHECK_THREAD(m_thread);
  return m_aloneTrade;
}
