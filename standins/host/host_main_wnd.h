#pragma once
// The stand-in host's frame objects, used on the UI thread: the main
// window object "IMainWnd", the owner of business windows with its hub of
// linkage messages, and the keyboard object "KeyBoard.KeyBoard".
//
// Linkage messages reach every business window registered with the router
// but the sender: a sent one at once with the caller's parameter, a posted
// one later with a Clone per window (posted flag 1), which the window
// releases; a copy whose window is gone by then is released here. Every
// call the modules make is written to a log that the scenarios print and
// the tests read.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libs/interfaces/biz_window.h"
#include "libs/interfaces/keyboard.h"
#include "libs/interfaces/linkage.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/platform/wnd.h"

namespace qx {

// What was called, one line per call (from any thread).
class CHostCallLog {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Take();

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;  // guarded by m_lock
};

// Delivers linkage messages to the registered business windows.
class CHostLinkageRouter {
 public:
  ~CHostLinkageRouter();
  // A window and the name it is known by; borrowed until removed.
  void AddWindow(IBizWindow* window, const std::string& name);
  void RemoveWindow(IBizWindow* window);
  std::string NameOf(IBizWindow* window) const;
  // post 0: delivered now; post 1: queued copies. The parameter stays the
  // caller's. Returns the number of windows it goes to.
  int Deliver(int msgId, ILinkageParam* param, int post);

 private:
  class CQueueWnd;
  std::map<IBizWindow*, std::string> m_windows;
  CQueueWnd* m_queue = nullptr;  // owned; made on the first post
};

// Made on the UI thread, whose calls it serves; commands from other
// threads are only logged.
class CHostMainWnd : public IMainWnd {
 public:
  CHostMainWnd(CHostCallLog* log, CHostLinkageRouter* router);

  // "<module>.<function>" goes to the module's OnMenuMessage.
  int ExecuteCommand(const char* module, const char* function, const char* text) override;
  void FullScreen() override { m_log->Add("FullScreen"); }
  HWND GetMainHwnd() override { return m_frame; }
  BOOL IsPageShown(const char* page, const char* owner) override;
  int ShowPage(const char* page, int mode, const char* owner, int reserved) override;
  int FindPage(const char* page, const char* owner) override;
  int SendLinkage(int msgId, ILinkageParam* param, int reserved, int post) override;
  void FrontEndDisplay() override { m_log->Add("FrontEndDisplay"); }
  void SetFontSizeMode(int mode) override { m_log->Add("SetFontSizeMode " + std::to_string(mode)); }

  void SetFrame(HWND frame) { m_frame = frame; }

 private:
  CHostCallLog* m_log;           // borrowed
  CHostLinkageRouter* m_router;  // borrowed
  HWND m_frame = nullptr;
  DWORD m_uiThread;
  std::set<std::string> m_shownPages;  // "<page>/<owner>"
};

// The owner of the frame's business windows: its hub is the router.
class CHostBizOwner : public IBizOwner, public IBizOwnerHub {
 public:
  CHostBizOwner(CHostCallLog* log, CHostLinkageRouter* router) : m_log(log), m_router(router) {}
  IBizOwnerHub* GetHub() override { return this; }
  std::string GetOwnerName(IBizWindow* window) override { return m_router->NameOf(window); }
  int DispatchLinkage(int msgId, ILinkageParam* param, int reserved, int post) override;

 private:
  CHostCallLog* m_log;           // borrowed
  CHostLinkageRouter* m_router;  // borrowed
};

// The keyboard wizard: it sees the business windows' keys and takes none.
class CHostKeyBoard : public IKeyBoard {
 public:
  BOOL IsKeyMessage(UINT message) override { return message == WM_KEYDOWN || message == WM_CHAR; }
  BOOL TranslateKey(MSG* msg, KeyboardContext* context) override;
  int keysSeen() const { return m_keysSeen; }

 private:
  int m_keysSeen = 0;
};

// The texts the host initialises a business window with.
class CHostParam : public IQXParam {
 public:
  std::string GetString(const std::string& key, const std::string& defaultText) override;
  int GetInt(const std::string& key, int defaultValue) override;
  double GetDouble(const std::string& key, double defaultValue) override;
  std::string GetXmlData() override { return GetString("QXPARAM_XMLDATA", std::string()); }
  void SetXmlData(const std::string& text) override { m_texts["QXPARAM_XMLDATA"] = text; }
  void Set(const std::string& key, const std::string& text) { m_texts[key] = text; }

 private:
  std::map<std::string, std::string> m_texts;
};

// "<how> <id> {k=v,...}" of a linkage parameter as it is now.
std::string DescribeLinkage(const char* how, int msgId, ILinkageParam* param);

}  // namespace qx
