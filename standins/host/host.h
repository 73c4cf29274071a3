#pragma once
// Core of the stand-in host program: the registry of host objects behind the
// exports QxvGetObject and QxvGetModuleHandle, and the plug-in life cycle.
// The program `qxhost` and test programs link it; a test registers its own
// host-object doubles and loads real modules.

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "libs/interfaces/entity_module.h"
#include "libs/platform/types.h"

namespace qx {

struct HostPlugin {
  std::string file;  // as configured, e.g. "Corvel.dll"
  std::string name;  // module name, e.g. "Corvel"
  HMODULE handle = nullptr;
  PFN_InitEntity initEntity = nullptr;
  PFN_UninitEntity uninitEntity = nullptr;
  PFN_OnFrameNotify onFrameNotify = nullptr;
  PFN_GetServiceObject getServiceObject = nullptr;
  PFN_GetEntityInstance getEntityInstance = nullptr;
  PFN_OnMenuMessage onMenuMessage = nullptr;
  PFN_DLLPreTranslateMsg preTranslateMsg = nullptr;
  bool entity = false;  // loaded as a plug-in (not only preloaded)
};

class Host {
 public:
  static Host& Instance();

  // Host objects by name ("Cantrel.QuoteConfig", "IMainWnd"). Borrowed: the
  // registrant keeps them alive while registered.
  void RegisterObject(const std::string& name, void* object);
  void UnregisterObject(const std::string& name);

  // QxvGetObject: a registered object, else "<Module>.<Object>" asks the
  // loaded plug-in <Module> for its service object; NULL when neither.
  void* FindObject(const char* name);
  // QxvGetModuleHandle: a DLL the host loaded (file name, case ignored).
  HMODULE FindModule(const char* fileName);

  // Loads a DLL without entity calls (outside SDKs loaded before the plug-ins).
  bool Preload(const std::string& file);
  // Loads a plug-in and calls its InitEntity. NULL when it cannot be loaded.
  HostPlugin* LoadPlugin(const std::string& file);
  HostPlugin* FindPlugin(const std::string& name);
  const std::deque<HostPlugin>& plugins() const { return plugins_; }

  // Offers a message of the UI thread's loop to every plug-in's
  // DLLPreTranslateMsg; true when one of them took it.
  bool PreTranslate(MSG& msg);
  // Runs the calling (UI) thread's message loop until WM_QUIT; returns its code.
  int RunUiLoop();
  // Handles the messages waiting for the calling (UI) thread, each offered
  // to the plug-ins first, without waiting for more.
  void PumpMessages();

  // OnFrameNotify(code) to every plug-in in load order.
  void NotifyFrame(int code);
  // UninitEntity in reverse load order, then unloads everything in reverse.
  void UnloadAll();

  // Where log lines of the host itself go (standard output by default).
  void SetOutput(std::function<void(const std::string&)> out);
  void Print(const std::string& line);

 private:
  Host() = default;
  HostPlugin* AddModule(const std::string& file, bool entity);
  // A deque keeps references to plug-ins valid while more are loaded.
  std::deque<HostPlugin> plugins_;
  mutable std::recursive_mutex pluginLock_;
  std::function<void(const std::string&)> out_;
};

// A text of the host's INI file (the demos' settings); `fallback` when the
// key is missing.
std::string ReadIniText(const char* section, const std::string& key, const std::string& fallback,
                        const std::string& iniPath);

}  // namespace qx
