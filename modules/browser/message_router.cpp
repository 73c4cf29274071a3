/*
 * Tracks each open page query from arrival to its final answer or cancellation. OnPageQuery enters
 * it in the table and offers it to the handlers in list order until one takes it; answers come
 * back through a Callback to Respond, which matches them against the table. The cancelling events
 * all go through CancelWhere with different conditions. Handlers are called with the lock
 * released, so they may answer or call the router from inside their methods.
 */
#include "modules/browser/message_router.h"

#include <algorithm>

namespace qx {

// Holds the router weakly, so a callback kept by a handler does not extend the router's life; once
// the router is gone, answers return false.
class CMessageRouter::Callback : public IQueryCallback {
 public:
  Callback(std::weak_ptr<CMessageRouter> router, int64_t queryId)
      : m_router(std::move(router)), m_queryId(queryId) {}
  bool Success(const std::string& text) override { return Answer(true, 0, text); }
  bool Failure(int errorCode, const std::string& text) override { return Answer(false, errorCode, text); }

 private:
  bool Answer(bool success, int errorCode, const std::string& text) {
    std::shared_ptr<CMessageRouter> router = m_router.lock();
    return router && router->Respond(m_queryId, this, success, errorCode, text);
  }
  std::weak_ptr<CMessageRouter> m_router;
  int64_t m_queryId;
};

std::shared_ptr<CMessageRouter> CMessageRouter::Create() {
  // The object must be owned by a shared_ptr: weak_from_this would otherwise be empty and every
  // callback would fail. make_shared cannot reach the private constructor.
  return std::shared_ptr<CMessageRouter>(new CMessageRouter());
}

void CMessageRouter::AddHandler(IQueryHandler* handler, bool first) {
  if (!handler) return;
  CsLock lock(m_lock);
  // A handler is listed once; adding it again does not move it, whatever `first` says.
  if (std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end()) return;
  m_handlers.insert(first ? m_handlers.begin() : m_handlers.end(), handler);
}

void CMessageRouter::RemoveHandler(IQueryHandler* handler) {
  CancelWhere([handler](const Pending& p) { return p.handler == handler; });
  CsLock lock(m_lock);
  m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
}

size_t CMessageRouter::HandlerCount() {
  CsLock lock(m_lock);
  return m_handlers.size();
}

size_t CMessageRouter::PendingCount() {
  CsLock lock(m_lock);
  return m_pending.size();
}

void CMessageRouter::OnPageQuery(const EngineBrowserPtr& browser, const EngineFrame& frame,
                                 int64_t pageQueryId, const std::string& request, bool persistent) {
  if (!browser) return;
  if (request.size() > kMaxRequestBytes) {
    browser->SendQueryResponse(frame.id, pageQueryId, false, kErrorUnhandled, "request too large", true);
    return;
  }
  int64_t queryId = 0;
  std::shared_ptr<Callback> callback;
  std::vector<IQueryHandler*> handlers;
  {
    CsLock lock(m_lock);
    for (const auto& [id, p] : m_pending) {
      if (p.browser == browser && p.frameId == frame.id && p.pageQueryId == pageQueryId) {
        browser->SendQueryResponse(frame.id, pageQueryId, false, kErrorUnhandled, "duplicate query id", true);
        return;
      }
    }
    queryId = m_nextId++;
    callback = std::make_shared<Callback>(weak_from_this(), queryId);
    // Entered before any handler runs, so an answer given inside OnQuery already finds its entry.
    m_pending[queryId] = Pending{browser, frame.id, pageQueryId, persistent, nullptr, callback.get()};
    // The loop walks a copy because handlers may be added or removed while it runs unlocked.
    handlers = m_handlers;
  }
  for (IQueryHandler* handler : handlers) {
    {
      CsLock lock(m_lock);
      auto it = m_pending.find(queryId);
      if (it == m_pending.end()) return;  // answered or cancelled meanwhile
      // A handler removed while an earlier one ran is skipped.
      if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) continue;
      // Recorded before the call, so a cancellation during OnQuery reaches the handler being
      // asked. If it declines, the next one offered replaces it.
      it->second.handler = handler;
    }
    if (handler->OnQuery(browser, frame, queryId, request, persistent, callback)) return;
  }
  // Goes through Respond like any answer, so it has no effect if the query was answered or
  // cancelled in the meantime.
  callback->Failure(kErrorUnhandled, "unhandled request");
}

void CMessageRouter::OnPageQueryCancel(const EngineBrowserPtr& browser, const EngineFrame& frame,
                                       int64_t pageQueryId) {
  CancelWhere([&](const Pending& p) {
    return p.browser == browser && p.frameId == frame.id && p.pageQueryId == pageQueryId;
  });
}

void CMessageRouter::OnBeforeBrowse(const EngineBrowserPtr& browser, const EngineFrame& frame) {
  // A main-frame navigation cancels all of the browser's queries; one in sub-frame 7 cancels only
  // those with frameId 7.
  CancelWhere(
      [&](const Pending& p) { return p.browser == browser && (frame.isMain || p.frameId == frame.id); });
}

void CMessageRouter::OnRenderProcessTerminated(const EngineBrowserPtr& browser) {
  CancelWhere([&](const Pending& p) { return p.browser == browser; });
}

void CMessageRouter::OnBeforeClose(const EngineBrowserPtr& browser) {
  CancelWhere([&](const Pending& p) { return p.browser == browser; });
}

template <typename Match>
void CMessageRouter::CancelWhere(Match match) {
  // Entries are moved out under the lock and reported after it is released. By then they have left
  // the table, so a late answer from OnQueryCanceled is refused.
  std::vector<std::pair<int64_t, Pending>> gone;
  {
    CsLock lock(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (match(it->second)) {
        gone.emplace_back(it->first, std::move(it->second));
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, p] : gone) {
    // The handler is null while the query has not been offered to anyone yet.
    if (p.handler) p.handler->OnQueryCanceled(p.browser, id);
  }
}

bool CMessageRouter::Respond(int64_t queryId, const IQueryCallback* callback, bool success, int errorCode,
                             const std::string& text) {
  EngineBrowserPtr browser;
  int64_t frameId = 0;
  int64_t pageQueryId = 0;
  bool final = true;
  {
    CsLock lock(m_lock);
    auto it = m_pending.find(queryId);
    // Lookup and removal share one lock, so when two threads answer a non-persistent query, one
    // wins and the other gets false.
    if (it == m_pending.end() || it->second.callback != callback) return false;
    browser = it->second.browser;
    frameId = it->second.frameId;
    pageQueryId = it->second.pageQueryId;
    // A success on a persistent query keeps the entry for further answers; a failure ends either
    // kind.
    final = !success || !it->second.persistent;
    if (final) m_pending.erase(it);
  }
  browser->SendQueryResponse(frameId, pageQueryId, success, errorCode, text, final);
  return true;
}

}  // namespace qx
