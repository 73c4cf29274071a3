#pragma once
// The browser side of the page-query router: it keeps every open page query
// of one client's browsers in its table, hands new queries to its handlers,
// and takes answers from any thread.
//
// A query leaves the table when it is answered (a persistent query only by a
// failure), when the page cancels it, when its frame navigates (the main
// frame: every query of the browser), when the render process ends, when the
// browser closes, and when its handler is removed; the handler then hears
// OnQueryCanceled. An answer for a query that left the table has no effect
// and returns false. Requests larger than kMaxRequestBytes, and a second
// query under an id the same frame still has open, fail at once.
//
// Query ids are the router's own (1, 2, ...), never the page's.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/browser_engine.h"
#include "libs/platform/sync.h"

namespace qx {

// Answers one page query; safe from any thread. Only the first answer of a
// non-persistent query reaches the page.
class IQueryCallback {
 public:
  virtual ~IQueryCallback() = default;
  virtual bool Success(const std::string& text) = 0;
  virtual bool Failure(int errorCode, const std::string& text) = 0;
};

class IQueryHandler {
 public:
  // Engine thread. True: the handler took the query (and answers it later,
  // or at once).
  virtual bool OnQuery(const EngineBrowserPtr& browser, const EngineFrame& frame, int64_t queryId,
                       const std::string& request, bool persistent,
                       const std::shared_ptr<IQueryCallback>& callback) = 0;
  // The query left the table unanswered; its callback no longer reaches the page.
  virtual void OnQueryCanceled(const EngineBrowserPtr& browser, int64_t queryId) = 0;

 protected:
  ~IQueryHandler() = default;
};

class CMessageRouter : public std::enable_shared_from_this<CMessageRouter> {
 public:
  static constexpr size_t kMaxRequestBytes = 1 << 20;
  static constexpr int kErrorUnhandled = -1;

  static std::shared_ptr<CMessageRouter> Create();

  // `handler` is borrowed; it must stay valid until RemoveHandler returns.
  void AddHandler(IQueryHandler* handler, bool first);
  // Cancels the handler's open queries, then forgets it.
  void RemoveHandler(IQueryHandler* handler);
  size_t HandlerCount();
  size_t PendingCount();

  // Engine-thread events of the client.
  void OnPageQuery(const EngineBrowserPtr& browser, const EngineFrame& frame, int64_t pageQueryId,
                   const std::string& request, bool persistent);
  void OnPageQueryCancel(const EngineBrowserPtr& browser, const EngineFrame& frame, int64_t pageQueryId);
  void OnBeforeBrowse(const EngineBrowserPtr& browser, const EngineFrame& frame);
  void OnRenderProcessTerminated(const EngineBrowserPtr& browser);
  void OnBeforeClose(const EngineBrowserPtr& browser);

 private:
  struct Pending {
    EngineBrowserPtr browser;
    int64_t frameId = 0;
    int64_t pageQueryId = 0;
    bool persistent = false;
    IQueryHandler* handler = nullptr;
    const IQueryCallback* callback = nullptr;  // identity only
  };
  class Callback;
  friend class Callback;

  CMessageRouter() = default;
  bool Respond(int64_t queryId, const IQueryCallback* callback, bool success, int errorCode,
               const std::string& text);
  // Removes the matching entries and tells their handlers.
  template <typename Match>
  void CancelWhere(Match match);

  CriticalSection m_lock;
  std::vector<IQueryHandler*> m_handlers;  // guarded by m_lock
  std::map<int64_t, Pending> m_pending;    // guarded by m_lock
  int64_t m_nextId = 1;                    // guarded by m_lock
};

}  // namespace qx
