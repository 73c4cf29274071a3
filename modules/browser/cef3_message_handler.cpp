/*
 * Matches page queries with the host's answers by a 32-bit id. OnQuery stores the callback in
 * m_pending, looks up the route for the name before the first '&', and either sends the query on
 * or ends it through Fail. The answer comes back later through HandleMessageSuccess or
 * HandleMessageFailure, which get the callback from TakeCallback and call it. These paths share
 * the map under m_pendingLock, which is released before a callback is called.
 */
#include "modules/browser/cef3_message_handler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libs/common/text_utils.h"
#include "libs/interfaces/cef_manager.h"
#include "libs/interfaces/main_wnd.h"
#include "libs/platform/message.h"
#include "modules/browser/origin_allow_list.h"
#include "modules/browser/text_convert.h"

namespace {

struct QueryRoute {
  const char* name;
  int aloneCode;   // route code of the alone-trade message
  bool sensitive;  // only for allowed pages
};

// "suitNotice" goes to the parent in both modes; "GetTradeTicket" is posted
// to the parent in normal mode; the others are host commands.
const QueryRoute kRoutes[] = {
    {"GetTradeTicket", 165, true}, {"GetLoginInfo", 166, true},     {"GetHardInfo", 170, true},
    {"GetIPInfo", 171, true},      {"GetOpstationInfo", 175, true}, {"suitNotice", 1026, false},
};

const QueryRoute* FindRoute(const std::string& name) {
  for (const QueryRoute& r : kRoutes) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

struct HostEvent {
  const char* name;
  const char* script;
};
const HostEvent kEvents[] = {
    {"Logout", "OnJYLogout();"}, {"JYLock", "OnJYLock();"},         {"JYUnlock", "OnJYUnLock();"},
    {"JYZHSwitch", nullptr},     {"PageAppear", "onPageAppear();"},
};

}  // namespace

namespace qx {

int32_t ParseQueryId(const std::string& text) {
  // strtoll sets errno on overflow but does not clear it on success, so an older error would turn
  // a good id into 0. "12abc" gives 12; "2147483648", one above INT32_MAX, gives 0.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace qx

CCef3MessageHandler::CCef3MessageHandler(HWND parent, qx::EngineBrowserPtr browser, bool aloneTrade,
                                         IMainWnd* mainWnd, qx::COriginAllowList* allowList)
    : m_parent(parent),
      m_browser(std::move(browser)),
      m_aloneTrade(aloneTrade),
      m_mainWnd(mainWnd),
      m_allowList(allowList) {}

CCef3MessageHandler::~CCef3MessageHandler() = default;

bool CCef3MessageHandler::OnQuery(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame,
                                  int64_t queryId64, const std::string& request, bool persistent,
                                  const std::shared_ptr<qx::IQueryCallback>& callback) {
  // Keeps the low 32 bits as a signed number: 4294967295 becomes -1. ParseQueryId accepts the same
  // signed range, so the id survives the trip through decimal text. OnQueryCanceled has to cut the
  // id in the same way to find the entry.
  const int32_t queryId = static_cast<int32_t>(static_cast<uint32_t>(queryId64 & 0xFFFFFFFF));
  {
    // The entry goes in before the request is checked or sent: Fail looks the callback up here,
    // and an answer may arrive while SendMessageA is still running.
    qx::CsLock lock(m_pendingLock);
    m_pending[queryId] = PendingQuery{callback, persistent};
  }
  const std::string text = qx::Utf8ToGbk(request);
  // '&' (0x26) is never a GBK trail byte, so a byte search splits correctly.
  const size_t amp = text.find('&');
  // Only the first '&' splits: "GetIPInfo&x&y" gives the name "GetIPInfo" and the parameter "x&y".
  // Without '&', substr(0, npos) takes the whole text as the name.
  const std::string name = text.substr(0, amp);
  const std::string param = amp == std::string::npos ? std::string() : text.substr(amp + 1);

  const QueryRoute* route = FindRoute(name);
  if (!route) {
    Fail(queryId, "unknown query");
    return true;
  }
  // A missing allow-list refuses sensitive queries too, since each part of the condition must
  // hold.
  if (route->sensitive && !(frame.isMain && m_allowList && m_allowList->Allows(frame.url))) {
    Fail(queryId, "not allowed for this page");
    return true;
  }
  // For handler 3, query 7 and parameter "a" this is "3&7&a"; with no parameter it is "3&7".
  std::string command = std::to_string(m_handlerId) + "&" + std::to_string(queryId);
  if (!param.empty()) command += "&" + param;

  if (std::strcmp(route->name, "suitNotice") == 0) {
    const std::string notice = "1026&" + std::to_string(queryId);
    // The message carries pointers to local strings. That works because SendMessageA returns only
    // after the window has handled it; a posted message would leave them dangling.
    SendMessageA(m_parent, WM_PLEXOR_SUIT_NOTICE, reinterpret_cast<WPARAM>(param.c_str()),
                 reinterpret_cast<LPARAM>(notice.c_str()));
  } else if (m_aloneTrade) {
    // Handler 3's query 7 for "GetTradeTicket" sends "165&7", with the handler id in wParam. The
    // page's parameter is not passed on in this mode.
    const std::string routed = std::to_string(route->aloneCode) + "&" + std::to_string(queryId);
    SendMessageA(m_parent, WM_PLEXOR_ALONE_QUERY, static_cast<WPARAM>(m_handlerId),
                 reinterpret_cast<LPARAM>(routed.c_str()));
  } else if (std::strcmp(route->name, "GetTradeTicket") == 0) {
    // Both values are plain integers, so this message can be posted without keeping memory alive
    // for it.
    PostMessageA(m_parent, WM_PLEXOR_TRADE_TICKET, static_cast<WPARAM>(m_handlerId),
                 static_cast<LPARAM>(queryId));
  } else if (m_mainWnd) {
    m_mainWnd->ExecuteCommand("Ostrand", route->name, command.c_str());
  }
  return true;
}

void CCef3MessageHandler::OnQueryCanceled(const qx::EngineBrowserPtr& browser, int64_t queryId64) {
  const int32_t queryId = static_cast<int32_t>(static_cast<uint32_t>(queryId64 & 0xFFFFFFFF));
  qx::CsLock lock(m_pendingLock);
  m_pending.erase(queryId);
}

std::shared_ptr<qx::IQueryCallback> CCef3MessageHandler::TakeCallback(const char* data, bool final,
                                                                      std::string& result) {
  const std::string text = data ? data : "";
  const size_t amp = text.find('&');
  const int32_t queryId = amp == std::string::npos ? 0 : qx::ParseQueryId(text.substr(0, amp));
  result = amp == std::string::npos ? text : text.substr(amp + 1);
  qx::CsLock lock(m_pendingLock);
  auto it = m_pending.find(queryId);
  if (it == m_pending.end()) return nullptr;
  // Copied before the erase below, which destroys the entry's own reference.
  std::shared_ptr<qx::IQueryCallback> callback = it->second.callback;
  if (final || !it->second.persistent) m_pending.erase(it);
  return callback;
}

void CCef3MessageHandler::Fail(int32_t queryId, const std::string& text) {
  std::shared_ptr<qx::IQueryCallback> callback;
  {
    qx::CsLock lock(m_pendingLock);
    auto it = m_pending.find(queryId);
    if (it == m_pending.end()) return;
    callback = it->second.callback;
    m_pending.erase(it);
  }
  callback->Failure(-1, text);
}

void CCef3MessageHandler::RunScript(const std::string& script) {
  if (m_browser) m_browser->ExecuteJavaScript(script, "", 0);
}

bool CCef3MessageHandler::HandleMessageSuccess(const char* data, const char* name) {
  const std::string n = name ? name : "";
  // A route name marks an answer to a pending query; other names are tried as host events. An
  // answer whose query is gone, for example cancelled, is dropped quietly.
  if (FindRoute(n)) {
    std::string result;
    if (std::shared_ptr<qx::IQueryCallback> callback = TakeCallback(data, false, result)) {
      callback->Success(qx::GbkToUtf8(result));
    }
    return true;
  }
  for (const HostEvent& e : kEvents) {
    if (n != e.name) continue;
    if (e.script) {
      RunScript(e.script);
    } else {
      RunScript("OnJYZHSwitch(" + qx::JsStringLiteral(qx::GbkToUtf8(data ? data : "")) + ");");
    }
    break;
  }
  return true;
}

bool CCef3MessageHandler::HandleMessageFailure(const char* data, const char* name) {
  if (!name || std::strcmp(name, "GetTradeTicket") != 0) return true;
  std::string result;
  // Passing true for `final` ends a persistent query as well.
  if (std::shared_ptr<qx::IQueryCallback> callback = TakeCallback(data, true, result)) {
    callback->Failure(-1, qx::GbkToUtf8(result));
  }
  return true;
}

size_t CCef3MessageHandler::PendingCount() {
  qx::CsLock lock(m_pendingLock);
  return m_pending.size();
}
