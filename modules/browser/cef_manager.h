#pragma once
// The module's one browser manager: starts and stops the engine, makes
// named browsers and keeps them in a registry ordered by name (byte order).
// Used on the host's UI thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/browser_engine.h"
#include "libs/interfaces/cef_manager.h"
#include "libs/platform/thread_checker.h"
#include "modules/browser/origin_allow_list.h"

class CCefManager : public ICefManager {
 public:
  CCefManager();
  ~CCefManager() override;

  static CCefManager& Instance();

  bool Initialize(HINSTANCE instance, bool aloneTrade) override;
  void Uninitialize() override;
  void CreateBrowser(IPlexor** out, const char* name) override;
  void DestroyBrowser(IPlexor* browser) override;
  IPlexor* GetBrowserByIndex(int index) override;
  IPlexor* GetBrowserByName(const char* name) override;
  int GetBrowserCount() override;
  bool IsAloneTrade() override;

  // The engine to start instead of the engine module (borrowed; set before
  // Initialize). Without one, Initialize loads the module named by the
  // environment variable QX_PLEXOR_ENGINE, else "PlexorEngine.dll" beside
  // this module.
  void SetEngine(qx::IBrowserEngine* engine) { m_engine = engine; }
  // The process's arguments (default: /proc/self/cmdline).
  void SetCommandLine(std::vector<std::string> args) { m_args = std::move(args); }
  bool IsRunning() const { return m_running; }
  qx::IBrowserEngine* Engine() const { return m_engine; }
  qx::COriginAllowList& AllowList() { return m_allowList; }

  // Name of the page-query functions, and the remote-debugging port.
  static constexpr const char* kQueryFunction = "QXQuery";
  static constexpr const char* kCancelFunction = "QXQueryCancel";
  static constexpr int kRemoteDebuggingPort = 9631;

 private:
  qx::IBrowserEngine* LoadEngine();
  std::vector<std::string> CommandLine();

  HINSTANCE m_instance = nullptr;
  bool m_aloneTrade = false;
  std::map<std::string, IPlexor*> m_browsers;
  std::vector<IPlexor*> m_unregistered;  // made under a taken name
  qx::IBrowserEngine* m_engine = nullptr;
  bool m_running = false;
  std::vector<std::string> m_args;
  qx::COriginAllowList m_allowList;
  qx::ThreadChecker m_thread;
};
