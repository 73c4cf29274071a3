#pragma once
// The holder module's application object: what it keeps from the host while
// it is loaded, and the module's windows that get their keys from the
// host's loop (DLLPreTranslateMsg).

#include <set>

#include "libs/platform/message.h"
#include "libs/platform/types.h"

class IColorConfig;

class CGrivanApp {
 public:
  // The colour item of the separator drag's tracking line.
  static constexpr int kDragLineColorItem = 137;

  // Keeps the host's colour configuration ("Cantrel.QuoteConfig") and gives
  // the separator drag item 137's pen; TRUE whether or not the host has one.
  BOOL InitInstance();
  // Offers a message of the host's loop to the module's windows that are
  // its window or one of its parents, innermost first; TRUE when one took it.
  BOOL PreTranslateMessage(MSG* msg);

  // A window of the module, while it exists.
  void AddWindow(HWND hwnd) { m_windows.insert(hwnd); }
  void RemoveWindow(HWND hwnd) { m_windows.erase(hwnd); }

  IColorConfig* m_pColorConfig = nullptr;  // borrowed; NULL without configuration

 private:
  std::set<HWND> m_windows;
};

// The module's one application object.
CGrivanApp& GetGrivanApp();
