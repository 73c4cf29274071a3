/*
 * Turns a server type and an optional site name into a connected, checked and handed-out
 * connector, either on the calling thread or on a thread of its own. Connect loops over the
 * registry's sites until one opens, then runs the session check and passes the connector to the
 * manager. An asynchronous connect keeps its parameter block in m_asyncConnects, takes the run
 * token, calls the manager's CreateConn and posts the result to the sync window, where OnAsyncDone
 * calls the host back. The stop signals are read between the steps, and they must be set before
 * StopAsync waits for the threads.
 */
#include "modules/network/connects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/platform/thread.h"
#include "modules/network/connector_manager.h"
#include "modules/network/module_pin.h"
#include "modules/network/q9_connector.h"
#include "modules/network/quote_connector.h"
#include "modules/network/server_types.h"
#include "modules/network/trade_connector.h"

namespace {

// Cuts text that is too long to size - 1 characters and always terminates it; NULL becomes an
// empty field.
void CopyText(char* field, size_t size, const char* text) {
  snprintf(field, size, "%s", text ? text : "");
}

bool IsInnerTestSite(int serverType, const ConnectInfo& site) {
  return (serverType == SERVER_TYPE_TRADE_FIRST || serverType == SERVER_TYPE_MIDDLEWARE_FIRST) &&
         strcmp(site.szSiteName, kInnerTestSiteName) == 0;
}

}  // namespace

// The order of the tests matters: the middleware range has no upper end, so a quote-SDK or trade
// type numbered inside it must be recognised first.
ConnectorClass ConnectorClassOf(int serverType) {
  if (serverType == SERVER_TYPE_QUOTE_SDK) return ConnectorClass::QuoteSdk;
  if (IsTradeServerType(serverType)) return ConnectorClass::Trade;
  if (serverType >= SERVER_TYPE_MIDDLEWARE_FIRST) return ConnectorClass::Middleware;
  return ConnectorClass::Quote;
}

// The manager is still being constructed when it passes itself in, so its reference is only stored
// here. The run token is an auto-reset event created set: the first waiter passes at once, and the
// next waits until the token is set again.
CConnects::CConnects(CConnectorManagerImp& manager, const CStopSignals& signals, CSiteRegistry& registry,
                     CSpeedTests& speedTests, CBestSiteChoice& bestSite)
    : m_manager(manager),
      m_signals(signals),
      m_registry(registry),
      m_speedTests(speedTests),
      m_bestSite(bestSite),
      m_hAsyncRunToken(CreateEventA(nullptr, FALSE, TRUE, nullptr)) {
  m_random.seed(static_cast<unsigned>(time(nullptr)));
  if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig")) {
    if (INetConfig* net = config->GetNetConfig()) m_bCheckSession = net->IsCheckSessionAfterConnect();
  }
}

void CConnects::SetRandomSeed(unsigned seed) {
  std::lock_guard<std::mutex> lock(m_mxRandom);
  m_random.seed(seed);
}

// An installed factory decides for every class, even when it returns NULL. The result belongs to
// the caller until it is handed out or destroyed.
CConnector* CConnects::NewConnector(ConnectorClass cls, PFN_NotifyCallback notice) {
  if (m_factory) return m_factory(cls, notice, m_manager);
  if (cls == ConnectorClass::Quote) return new CQuoteConnector(notice);
  if (cls == ConnectorClass::Trade) return new CTradeConnector(notice);
  if (cls == ConnectorClass::Middleware) return new CQ9Connector(notice);
  // The quote-SDK connector is not available yet.
  return nullptr;
}

// The mask keeps 31 bits, so the result is never negative and neither is an index taken from it by
// modulo.
int CConnects::NextRandom() {
  std::lock_guard<std::mutex> lock(m_mxRandom);
  return static_cast<int>(m_random() & 0x7FFFFFFF);
}

// Works on a copy of the site list. With A tried and B, C, D untried, a draw of 7 gives 7 % 2 = 1,
// which is B; a draw of 6 gives 0, which is A, and the walk moves on to B.
bool CConnects::PickRandomSite(int serverType, ConnectInfo& site) {
  std::vector<ConnectInfo> sites;
  m_registry.GetSites(serverType, sites);
  if (sites.empty()) return false;
  int untried = static_cast<int>(
      std::count_if(sites.begin(), sites.end(), [](const ConnectInfo& s) { return s.bTried == 0; }));
  if (untried == 0) {
    m_registry.ClearTriedFlags(serverType);
    // The copy needs clearing as well as the registry, since the walk below reads the flags from
    // the copy.
    for (ConnectInfo& s : sites) s.bTried = 0;
    untried = static_cast<int>(sites.size());
  }
  // The index lies in 0 .. untried - 2 and counts positions in the whole
  // list; tried sites from there on are passed over.
  const int index = untried - 1 > 0 ? NextRandom() % (untried - 1) : 0;
  if (index >= static_cast<int>(sites.size())) return false;
  size_t i = static_cast<size_t>(index);
  // Wraps around at the end of the list. At least one site is untried by now, so the walk ends on
  // such a site.
  for (size_t n = 0; sites[i].bTried && n < sites.size(); ++n) i = (i + 1) % sites.size();
  site = sites[i];
  return true;
}

CConnector* CConnects::Connect(int serverType, const std::string& siteNameIn, intptr_t value, int attempts,
                               bool randomStart) {
  // Each failed site moves on to the next one with one attempt more; the
  // attempts end the fall-over even when the site list shrinks meanwhile.
  std::string siteName = siteNameIn;
  const ConnectorClass cls = ConnectorClassOf(serverType);
  ConnectInfo site{};
  CConnector* connector = nullptr;
  for (;;) {
    if (m_signals.Stopped()) return nullptr;
    const int count = m_registry.GetSiteCount(serverType);
    // Also covers a type without sites (0 >= 0). With three sites and a start at 0, rounds 0, 1
    // and 2 run and the fourth ends here.
    if (attempts >= count) {
      QXLOG(LOG_LEVEL_DEBUG, "已连接类型%d所有服务器 全部失败 ", serverType);
      return nullptr;
    }
    if (siteName.empty()) {
      if (!m_registry.GetCurrentSite(serverType, site)) return nullptr;
    } else {
      if (!m_registry.FindSite(siteName.c_str(), serverType, site)) return nullptr;
      randomStart = false;
      // With three sites attempts becomes 2, and one failure makes it 3, which ends the loop.
      // Names set by the fall-over arrive with attempts above 0 and are not cut short.
      if (attempts == 0) attempts = count - 1;  // a named site gets one attempt
    }
    ProxyInfo proxy{};
    const bool hasProxy = m_registry.GetProxy(proxy);
    const int mode = m_speedTests.Mode();
    ConnectInfo next{};
    // Reserved sites serve only their mode; the type with alternate sites
    // uses them in place of its ordinary ones in the alternate-sites mode,
    // and its ordinary ones otherwise.
    const bool alternates = serverType == SERVER_TYPE_QUOTE_WITH_ALTERNATES;
    const bool skipGroup =
        (site.nGroup == SITE_GROUP_RESERVED && mode != BEST_SERVER_MODE_RESERVED_SITES) ||
        (alternates && site.nGroup == SITE_GROUP_ORDINARY && mode == BEST_SERVER_MODE_ALTERNATE_SITES) ||
        (alternates && site.nGroup == SITE_GROUP_ALTERNATE && mode == BEST_SERVER_MODE_DEFAULT);
    // A skipped site costs an attempt too, so a list of nothing but skipped sites still ends. When
    // there is no next site, the current one is tried despite its group.
    if (skipGroup && m_registry.NextSite(site.szSiteName, serverType, next)) {
      siteName = next.szSiteName;
      ++attempts;
      randomStart = false;
      continue;
    }
    if (m_signals.Stopped()) return nullptr;
    if (cls == ConnectorClass::QuoteSdk) return m_manager.CreateK8Conn(serverType);
    const bool random = randomStart && cls == ConnectorClass::Quote;
    // Replaces the site looked up above, so the log, the tried mark and the remembered name refer
    // to the random choice.
    if (random && !PickRandomSite(serverType, site)) return nullptr;
    // From here until HandOut this method owns the connector, and every early return has to
    // destroy it.
    connector = NewConnector(cls, &CConnectorManagerImp::NoticeCallback);
    if (!connector) {
      QXLOG(LOG_LEVEL_ERROR, "暂不支持该连接类型: %d", serverType);
      return nullptr;
    }
    if (connector->Open(serverType, &site, hasProxy ? &proxy : nullptr, value)) {
      const int level = cls == ConnectorClass::Trade ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
      QXLOG(level, "连接服务器成功 连接类型: %d,站点名称: %s，地址：%s, 端口：%d, 连接句柄: %p", serverType,
            site.szSiteName, site.szAddress, site.wPort, static_cast<void*>(connector));
      // The marks only serve one run of failures; after a success the next random start has all
      // sites to choose from.
      if (random) m_registry.ClearTriedFlags(serverType);
      break;
    }
    QXLOG(LOG_LEVEL_INFO,
          "连接服务器失败 连接类型: %d,站点名称: %s，地址：%s, 端口：%d,  连接句柄: %p ,开始连接下一个站点",
          serverType, site.szSiteName, site.szAddress, site.wPort, static_cast<void*>(connector));
    connector->Destroy();
    connector = nullptr;
    if (m_signals.Stopped()) return nullptr;
    if (random) {
      // Marked, so that the next random choice passes over it.
      m_registry.MarkTried(serverType, site.szSiteName);
      // The name must stay empty: a named site would switch the random choice off in the next
      // round.
      siteName.clear();
      ++attempts;
      continue;
    }
    // A failure of the inner test site is final; it does not fall over to another site.
    if (cls == ConnectorClass::Trade && IsInnerTestSite(serverType, site)) return nullptr;
    if (!m_registry.NextSite(site.szSiteName, serverType, next)) return nullptr;
    siteName = next.szSiteName;
    ++attempts;
  }

  // A stop may have arrived while Open was succeeding.
  if (m_signals.Stopped()) {
    connector->Destroy();
    return nullptr;
  }
  if (m_bCheckSession && !(cls == ConnectorClass::Quote && serverType == SERVER_TYPE_QUOTE_UNCHECKED)) {
    // The connector's own check, which gives up when the manager stops. A
    // connection that fails it is closed and never handed out.
    const HANDLE waits[2] = {m_signals.StopEvent(), m_signals.AbortEvent()};
    const bool passed =
        m_sessionCheck ? m_sessionCheck(connector, cls) : connector->CheckSessionToken(waits) != 0;
    // A failed check ends the whole connect; no other site is tried.
    if (!passed) {
      QXLOG(LOG_LEVEL_DEBUG, "动态密码校验失败!");
      connector->Destroy();
      return nullptr;
    }
  }
  // On false HandOut has already deleted the connector, so destroying it here would free it twice.
  if (!m_manager.HandOut(connector, serverType)) return nullptr;
  if (cls == ConnectorClass::Quote && site.nGroup == SITE_GROUP_RESERVED) {
    m_bestSite.RememberSiteName(serverType, site.szSiteName);
  }
  return connector;
}

// Returns at once; the result comes later through the callback. With no callback, or once the
// shut-down has begun, nothing is started and nothing reported.
void CConnects::StartAsync(int serverType, const std::string& siteName, PFN_ConnectAsyncCallback callback,
                           intptr_t value) {
  if (!callback || m_signals.ShutdownStarted()) return;
  QXLOG(LOG_LEVEL_DEBUG, "开始创建连接... 连接类型: %d,站点名称: %s", serverType, siteName.c_str());
  auto param = std::make_shared<ConnCreateParam>();
  param->pManager = &m_manager;
  param->pfnCallback = callback;
  param->nValue = value;
  param->nServerType = serverType;
  CopyText(param->szSiteName, sizeof param->szSiteName, siteName.c_str());
  {
    // Entered first, so that the result never comes before its entry.
    qx::CsLock lock(m_csAsyncConnect);
    m_asyncConnects[param.get()] = param;
  }
  // The job's reference to the manager also keeps this object alive, as it is a member of the
  // manager.
  auto* job = new AsyncConnectJob{m_manager.shared_from_this(), this, param};
  unsigned id = 0;
  // Created suspended so that its handle is in the block before the thread can post a result and
  // have the entry removed.
  const uintptr_t thread = _beginthreadex(nullptr, 0, &CreateConnProc, job, CREATE_SUSPENDED, &id);
  if (!thread) {
    delete job;
    QXLOG(LOG_LEVEL_ERROR, "创建异步连接线程失败！类型=%d", serverType);
    // The caller still learns the result: no connection.
    HWND window = m_manager.GetSyncWindow();
    // After a successful post the entry stays for OnAsyncDone to remove. Otherwise no message will
    // come, so it is dropped here and the callback is not called.
    if (!window || !PostMessageA(window, WM_CONNECT_ASYNC_DONE, reinterpret_cast<WPARAM>(param.get()), 0)) {
      qx::CsLock lock(m_csAsyncConnect);
      m_asyncConnects.erase(param.get());
    }
    return;
  }
  {
    qx::CsLock lock(m_csAsyncConnect);
    param->hThread.Reset(reinterpret_cast<HANDLE>(thread));
  }
  ResumeThread(reinterpret_cast<HANDLE>(thread));
}

// Owns the job, so every return releases the references to the manager and the block; the raw
// pointers below are valid only until then.
unsigned CConnects::CreateConnProc(void* param) {
  std::unique_ptr<AsyncConnectJob> job(static_cast<AsyncConnectJob*>(param));
  CConnectorManagerImp* manager = job->manager.get();
  CConnects* connects = job->connects;
  ConnCreateParam* block = job->param.get();
  QX_FUNC_TRACE("ServerType:%d", block->nServerType);
  // One asynchronous connect at a time; a shut-down ends the wait.
  HANDLE waits[2] = {connects->m_hAsyncRunToken.Get(), connects->m_signals.StopEvent()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
  CConnector* connector = manager->CreateConn(block->nServerType, block->szSiteName, block->nValue, 0, false);
  // Gives the token back whether or not the connect succeeded; without this, later asynchronous
  // connects would wait until the stop.
  SetEvent(connects->m_hAsyncRunToken.Get());
  // After the stop nothing is reported; a connection made meanwhile is
  // deleted by the shut-down with the other live ones.
  if (connects->m_signals.ShutdownStarted()) return 0;
  HWND window = manager->GetSyncWindow();
  if (!window || !PostMessageA(window, WM_CONNECT_ASYNC_DONE, reinterpret_cast<WPARAM>(block),
                               reinterpret_cast<LPARAM>(connector))) {
    QXLOG(LOG_LEVEL_ERROR, "异步连接结果无法送达！类型=%d", block->nServerType);
  }
  return 0;
}

// The pointer from the message is only a key until the map confirms it. The local reference then
// keeps the block alive through the callback, which runs without the lock so that the host may
// start another connect from it.
LRESULT CConnects::OnAsyncDone(ConnCreateParam* block, CConnector* connector) {
  std::shared_ptr<ConnCreateParam> param;
  {
    qx::CsLock lock(m_csAsyncConnect);
    auto it = m_asyncConnects.find(block);
    if (it != m_asyncConnects.end()) param = it->second;
  }
  // A block the shut-down already let go of is not touched.
  if (!param) return 1;
  if (!m_signals.ShutdownStarted()) param->pfnCallback(param->nServerType, connector);
  // Declared outside the locked scope, so the handle is let go after the lock. If StopAsync
  // emptied the map during the callback, the erase finds nothing.
  qx::UniqueHandle thread;
  {
    qx::CsLock lock(m_csAsyncConnect);
    m_asyncConnects.erase(block);
    thread = std::move(param->hThread);
  }
  return 1;
}

// Taking the whole map first makes results still in the message queue find no entry, and lets the
// waits run without the lock. The bound applies to each thread in turn: three stuck threads at
// 1000 ms take 3 seconds.
void CConnects::StopAsync(DWORD waitMs) {
  std::map<ConnCreateParam*, std::shared_ptr<ConnCreateParam>> connects;
  {
    qx::CsLock lock(m_csAsyncConnect);
    connects.swap(m_asyncConnects);
  }
  for (auto& entry : connects) {
    qx::UniqueHandle thread;
    {
      qx::CsLock lock(m_csAsyncConnect);
      thread = std::move(entry.second->hThread);
    }
    // No handle means that no thread was started for the entry, or that its handle was already
    // taken.
    if (!thread) continue;
    if (WaitForSingleObject(thread.Get(), waitMs) != WAIT_OBJECT_0) {
      // Its parameter block and the manager stay alive with the thread.
      QXLOG(LOG_LEVEL_ERROR, "异步连接线程%u毫秒内未退出，不再等待！类型=%d", waitMs,
            entry.second->nServerType);
      // The thread still runs code of this module, which must therefore stay loaded.
      PinModule();
    }
  }
}
