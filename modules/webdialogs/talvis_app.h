#pragma once
// The web dialogs module's application object: the use-internal-browser
// flag read from the host's system configuration at load, the one site
// browser, the most recent Chromium browser dialog, the page name the next
// browser dialog takes, and the module's windows that get their keys from
// the host's loop (DLLPreTranslateMsg). Host UI thread only.

#include <set>
#include <string>

#include "libs/platform/message.h"
#include "libs/platform/thread_checker.h"
#include "libs/platform/types.h"

class CDialogSiteBrowse;
class CDialogPlexor;
class IBizWindow;

namespace qx {
class IBrowserEngine;
}

class CTalvisApp {
 public:
  // Reads the flag ("Cantrel.QuoteConfig"); it stays TRUE without a
  // configuration. Always TRUE.
  BOOL InitInstance();
  // Offers a message of the host's loop to the module's windows that are
  // its window or one of its parents, innermost first; TRUE when one took it.
  BOOL PreTranslateMessage(MSG* msg);

  // GetEntityInstance and OnMenuMessage.
  IBizWindow* GetEntityInstance(const char* name, HWND parent);
  void OnMenuMessage(const char* command, const char* param);

  // A dialog of the module is going: its pointer is forgotten (only when it
  // is the one remembered).
  void OnSiteBrowserGone(CDialogSiteBrowse* dialog);
  void OnPlexorGone(CDialogPlexor* dialog);
  void AddWindow(HWND hwnd) {
    QX_CHECK_THREAD(m_thread);
    m_windows.insert(hwnd);
  }
  void RemoveWindow(HWND hwnd) {
    QX_CHECK_THREAD(m_thread);
    m_windows.erase(hwnd);
  }

  BOOL m_bUseInternalBrowser = TRUE;
  CDialogSiteBrowse* m_pSiteBrowse = nullptr;  // frees itself with its window
  CDialogPlexor* m_pPlexor = nullptr;          // frees itself with its window
  std::string m_strPendingPage;

 private:
  std::set<HWND> m_windows;
  qx::ThreadChecker m_thread;
};

CTalvisApp& GetTalvisApp();

// The browser host's running engine ("Plexor.BrowserEngine"), NULL when it
// has none. Borrowed.
qx::IBrowserEngine* GetWebEngine();
