#pragma once
// The page-query bridge of one browser client. Queries arrive on the engine
// thread and go to the host as commands ("Ostrand.<name>") or to the parent
// window as messages; the host answers from its UI thread through the flat
// API, naming this handler by its registry id and the query by its id.
//
// Sensitive queries (trade ticket, login, hardware, IP and operator-station
// information) are served only for the main frame of a page whose origin is
// on the allow-list; every other page or frame gets a failure. Unknown names
// fail at once. Requests are converted to GBK, answers back to UTF-8.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "libs/interfaces/browser_engine.h"
#include "libs/platform/sync.h"
#include "modules/browser/message_router.h"

class IMainWnd;

namespace qx {
class COriginAllowList;

// The query id at the front of a host answer's "<id>&..." text: decimal,
// signed 32-bit, after optional blanks and sign as atoi reads it; trailing
// text is ignored. Out of range or missing reads as 0, as atoi's callers
// expect of junk.
int32_t ParseQueryId(const std::string& text);
}  // namespace qx

class CCef3MessageHandler : public qx::IQueryHandler {
 public:
  // `mainWnd` (may be NULL) and `allowList` are borrowed and must outlive
  // the handler; `parent` is the browser's parent window.
  CCef3MessageHandler(HWND parent, qx::EngineBrowserPtr browser, bool aloneTrade, IMainWnd* mainWnd,
                      qx::COriginAllowList* allowList);
  ~CCef3MessageHandler();

  void SetHandlerId(int id) { m_handlerId = id; }
  int GetHandlerId() const { return m_handlerId; }

  bool OnQuery(const qx::EngineBrowserPtr& browser, const qx::EngineFrame& frame, int64_t queryId,
               const std::string& request, bool persistent,
               const std::shared_ptr<qx::IQueryCallback>& callback) override;
  void OnQueryCanceled(const qx::EngineBrowserPtr& browser, int64_t queryId) override;

  // Host answers and host events (GBK texts). Both always return true.
  bool HandleMessageSuccess(const char* data, const char* name);
  bool HandleMessageFailure(const char* data, const char* name);

  size_t PendingCount();

 private:
  struct PendingQuery {
    std::shared_ptr<qx::IQueryCallback> callback;
    bool persistent = false;
  };
  // Takes the callback of the query the data names ("<id>&..."); a
  // persistent query keeps its entry unless `final`. `result` gets the text
  // after "&".
  std::shared_ptr<qx::IQueryCallback> TakeCallback(const char* data, bool final, std::string& result);
  void Fail(int32_t queryId, const std::string& text);
  void RunScript(const std::string& script);

  const HWND m_parent;
  const qx::EngineBrowserPtr m_browser;
  const bool m_aloneTrade;
  IMainWnd* const m_mainWnd;
  qx::COriginAllowList* const m_allowList;
  int m_handlerId = 0;

  qx::CriticalSection m_pendingLock;
  std::map<int32_t, PendingQuery> m_pending;  // guarded by m_pendingLock
};
