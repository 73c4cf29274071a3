/*
 * Acts as the main frame for the modules: it logs their calls, passes commands to a plug-in's menu
 * export and spreads linkage messages over the business windows. CHostMainWnd and CHostBizOwner
 * both hand linkage to CHostLinkageRouter::Deliver. A sent message runs the window procedures at
 * once; a posted one is cloned per window and waits in a hidden window's queue. The log has a lock
 * for calls from other threads, while the windows and pages are kept without one.
 */
#include "standins/host/host_main_wnd.h"

#include <cstdlib>
#include <utility>

#include "libs/interfaces/linkage.h"
#include "libs/platform/message.h"
#include "libs/platform/thread.h"
#include "libs/platform/window.h"
#include "standins/host/host.h"

namespace qx {

// WM_APP and above is left to applications, so the number cannot clash with a system message.
constexpr UINT kDeliverPosted = WM_APP + 1;  // wParam the copy, lParam the window

void CHostCallLog::Add(const std::string& line) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lines.push_back(line);
}

std::vector<std::string> CHostCallLog::Take() {
  std::lock_guard<std::mutex> hold(m_lock);
  // Reading and emptying happen under one lock, so no line is lost or returned twice.
  return std::exchange(m_lines, {});
}

// A hidden window of the UI thread whose queue carries the posted copies.
class CHostLinkageRouter::CQueueWnd : public CWnd {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kDeliverPosted) return CWnd::WindowProc(message, wParam, lParam);
    auto* copy = reinterpret_cast<ILinkageParam*>(wParam);
    auto target = reinterpret_cast<HWND>(lParam);
    // The target may have been destroyed since the post; a send would then fail and leave nobody
    // to release the copy.
    if (IsWindow(target))
      ::SendMessageA(target, WM_BIZ_LINKAGE, wParam, 0);  // the window releases it
    else
      copy->Release();
    return 0;
  }
};

CHostLinkageRouter::~CHostLinkageRouter() {
  if (!m_queue) return;
  // Copies still queued are released, not delivered.
  MSG msg;
  // Destroying the window discards its queued messages, and with them the last pointers to these
  // copies, so the queue is drained first.
  while (PeekMessageA(&msg, m_queue->GetSafeHwnd(), kDeliverPosted, kDeliverPosted, PM_REMOVE))
    reinterpret_cast<ILinkageParam*>(msg.wParam)->Release();
  m_queue->DestroyWindow();
  delete m_queue;
}

void CHostLinkageRouter::AddWindow(IBizWindow* window, const std::string& name) {
  m_windows[window] = name;
}

void CHostLinkageRouter::RemoveWindow(IBizWindow* window) {
  m_windows.erase(window);
}

std::string CHostLinkageRouter::NameOf(IBizWindow* window) const {
  auto found = m_windows.find(window);
  return found == m_windows.end() ? std::string() : found->second;
}

int CHostLinkageRouter::Deliver(int msgId, ILinkageParam* param, int post) {
  if (!param) return 0;
  const std::string sender = param->GetSender();
  // The handles are collected first because a window's handler may add or remove windows, which
  // would upset a walk over the map.
  std::vector<HWND> targets;
  for (const auto& [window, name] : m_windows) {
    // An empty sender excludes nobody. Windows that share the sender's name are all skipped: with
    // "A", "B" and "B", a message from "B" goes to "A".
    if (sender.empty() || name != sender) targets.push_back(window->GetHWnd());
  }
  if (!post) {
    for (HWND target : targets) ::SendMessageA(target, WM_BIZ_LINKAGE, reinterpret_cast<WPARAM>(param), 0);
    return static_cast<int>(targets.size());
  }
  if (!m_queue) {
    m_queue = new CQueueWnd;
    if (!m_queue->CreateEx(0, nullptr, "linkage", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr)) {
      delete m_queue;
      // Back to null, so the next post tries to make the window again. No clone exists yet at this
      // point.
      m_queue = nullptr;
      return 0;
    }
  }
  for (HWND target : targets) {
    ILinkageParam* copy = param->Clone();
    // The queued message has room for the copy and the window alone, so the id and the sender
    // travel inside the copy.
    copy->Stamp(msgId, LINKAGE_POSTED, sender);
    if (!m_queue->PostMessage(kDeliverPosted, reinterpret_cast<WPARAM>(copy),
                              reinterpret_cast<LPARAM>(target)))
      copy->Release();
  }
  return static_cast<int>(targets.size());
}

std::string CHostParam::GetString(const std::string& key, const std::string& defaultText) {
  auto found = m_texts.find(key);
  return found == m_texts.end() ? defaultText : found->second;
}

int CHostParam::GetInt(const std::string& key, int defaultValue) {
  auto found = m_texts.find(key);
  // The default stands in for a missing or empty text, not for a malformed one: "12ab" gives 12
  // and "abc" gives 0.
  return found == m_texts.end() || found->second.empty() ? defaultValue : std::atoi(found->second.c_str());
}

double CHostParam::GetDouble(const std::string& key, double defaultValue) {
  auto found = m_texts.find(key);
  return found == m_texts.end() || found->second.empty() ? defaultValue
                                                         : std::strtod(found->second.c_str(), nullptr);
}

std::string DescribeLinkage(const char* how, int msgId, ILinkageParam* param) {
  std::string text = std::string(how) + " " + std::to_string(msgId) + " {";
  std::string key, value;
  // The position starts at -1 and is 0 once the last item has been handed out, so that item is
  // still added before the loop ends. Position 0 with an empty key means there was no item, which
  // gives "{}".
  for (int pos = -1, n = 0; pos != 0; ++n) {
    param->GetNextItem(&pos, &key, &value);
    if (pos == 0 && key.empty()) break;
    text += (n ? "," : "") + key + "=" + value;
  }
  return text + "}";
}

CHostMainWnd::CHostMainWnd(CHostCallLog* log, CHostLinkageRouter* router)
    : m_log(log), m_router(router), m_uiThread(GetCurrentThreadId()) {}

int CHostMainWnd::ExecuteCommand(const char* module, const char* function, const char* text) {
  if (!module || !function) return 0;
  m_log->Add(std::string("ExecuteCommand ") + module + "." + function);
  // The command is logged before this test, and a call from another thread gets the same 0 as an
  // unknown module.
  if (GetCurrentThreadId() != m_uiThread) return 0;
  HostPlugin* plugin = Host::Instance().FindPlugin(module);
  if (!plugin || !plugin->onMenuMessage) return 0;
  return plugin->onMenuMessage((std::string(module) + "." + function).c_str(), text ? text : "");
}

BOOL CHostMainWnd::IsPageShown(const char* page, const char* owner) {
  if (!page || !owner) return FALSE;
  return m_shownPages.count(std::string(page) + "/" + owner) ? TRUE : FALSE;
}

int CHostMainWnd::ShowPage(const char* page, int mode, const char* owner, int reserved) {
  if (!page || !owner) return 0;
  m_log->Add(std::string("ShowPage ") + page + " " + std::to_string(mode));
  const std::string key = std::string(page) + "/" + owner;
  // Mode 3 takes the page away and any other mode marks it shown. Repeating a call changes
  // nothing, and the result is 1 either way.
  if (mode == 3)
    m_shownPages.erase(key);
  else
    m_shownPages.insert(key);
  return 1;
}

int CHostMainWnd::FindPage(const char* page, const char* owner) {
  if (!page || !owner) return 0;
  return m_shownPages.count(std::string(page) + "/" + owner) ? 1 : 0;
}

int CHostMainWnd::SendLinkage(int msgId, ILinkageParam* param, int reserved, int post) {
  if (!param) return 0;
  // Logged before delivery, so calls that the windows make while handling the message appear after
  // it.
  m_log->Add(DescribeLinkage(post ? "PostLinkage" : "SendLinkage", msgId, param));
  return m_router->Deliver(msgId, param, post);
}

int CHostBizOwner::DispatchLinkage(int msgId, ILinkageParam* param, int reserved, int post) {
  if (!param) return 0;
  m_log->Add(DescribeLinkage(post ? "DispatchLinkage post" : "DispatchLinkage send", msgId, param) +
             " from " + param->GetSender());
  return m_router->Deliver(msgId, param, post);
}

BOOL CHostKeyBoard::TranslateKey(MSG* msg, KeyboardContext* context) {
  // Keys are counted but never taken, so the window goes on to handle them.
  if (msg && context) ++m_keysSeen;
  return FALSE;
}

}  // namespace qx
