#include "modules/network/connector_manager.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/platform/module.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "modules/network/http/win_http_manager.h"
#include "modules/network/k8sdk_connector.h"
#include "modules/network/module_pin.h"
#include "modules/network/q9_connector.h"
#include "modules/network/quote_connector.h"
#include "modules/network/sync_window.h"
#include "modules/network/trade_connector.h"

namespace {

// The manager that connectors' notices go to. Connector threads may
// outlive a manager; the pointer is cleared, under the lock, before the
// manager goes away.
std::mutex g_noticeTargetLock;
CConnectorManagerImp* g_pNoticeTarget = nullptr;

void CopyText(char* field, size_t size, const char* text) {
  snprintf(field, size, "%s", text ? text : "");
}

bool IsInnerTestSite(int serverType, const ConnectInfo& site) {
  return (serverType == SERVER_TYPE_TRADE_FIRST || serverType == SERVER_TYPE_MIDDLEWARE_FIRST) &&
         strcmp(site.szSiteName, kInnerTestSiteName) == 0;
}

}  // namespace

ConnectorClass ConnectorClassOf(int serverType) {
  if (serverType == SERVER_TYPE_QUOTE_SDK) return ConnectorClass::QuoteSdk;
  if (IsTradeServerType(serverType)) return ConnectorClass::Trade;
  if (serverType >= SERVER_TYPE_MIDDLEWARE_FIRST) return ConnectorClass::Middleware;
  return ConnectorClass::Quote;
}

// ---- construction, shut-down ----

CConnectorManagerImp::CConnectorManagerImp() : m_hAsyncRunToken(CreateEventA(nullptr, FALSE, TRUE, nullptr)) {
  m_random.seed(static_cast<unsigned>(time(nullptr)));
  if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig")) {
    if (INetConfig* net = config->GetNetConfig()) m_bCheckSession = net->IsCheckSessionAfterConnect();
  }
}

std::shared_ptr<CConnectorManagerImp> CConnectorManagerImp::Create() {
  std::shared_ptr<CConnectorManagerImp> manager(new CConnectorManagerImp);
  manager->Start();
  return manager;
}

void CConnectorManagerImp::Start() {
  {
    std::lock_guard<std::mutex> lock(g_noticeTargetLock);
    g_pNoticeTarget = this;
  }
  // The scoring reads the weights the manager has when a probe answers.
  std::weak_ptr<CConnectorManagerImp> weak = weak_from_this();
  m_speedTests.SetRangeSource([weak](int type, std::vector<RangeItem>& load, std::vector<RangeItem>& time) {
    auto self = weak.lock();
    return self && self->GetRangeLists(type, load, time);
  });
  m_notices.Start(shared_from_this());
  if (!m_pSyncWnd || !IsWindow(m_pSyncWnd->GetSafeHwnd())) {
    auto window = std::make_unique<CWndSync>(weak_from_this());
    if (window->CreateSyncWindow()) {
      m_hSyncWnd.store(window->GetSafeHwnd());
      m_pSyncWnd = std::move(window);
    } else {
      QXLOG(LOG_LEVEL_ERROR, "创建同步窗口失败！");
    }
  }
}

CConnectorManagerImp::~CConnectorManagerImp() {
  Shutdown();
  std::lock_guard<std::mutex> lock(g_noticeTargetLock);
  if (g_pNoticeTarget == this) g_pNoticeTarget = nullptr;
}

bool CConnectorManagerImp::Stopped() const {
  return m_signals.Stopped();
}

bool CConnectorManagerImp::ShutdownStarted() const {
  return m_signals.ShutdownStarted();
}

void CConnectorManagerImp::SetRandomSeed(unsigned seed) {
  std::lock_guard<std::mutex> lock(m_mxRandom);
  m_random.seed(seed);
}

void CConnectorManagerImp::SetShutdownWaits(DWORD checkThreadMs, DWORD asyncConnectMs) {
  m_dwCheckThreadWait = checkThreadMs;
  m_dwAsyncConnectWait = asyncConnectMs;
}

void CConnectorManagerImp::Shutdown() {
  std::lock_guard<std::recursive_mutex> guard(m_mxShutdown);
  m_signals.BeginShutdown();
  m_notices.StopThread(m_dwCheckThreadWait);
  for (;;) {
    CConnector* connector;
    {
      qx::CsLock lock(m_csLive);
      if (m_liveList.empty()) break;
      connector = m_liveList.front();
      m_liveList.erase(m_liveList.begin());
    }
    DeleteConnect(connector);
  }
  // Quote-SDK connectors whose connect failed were never live.
  std::map<int, CK8SDKConnector*> idle;
  {
    qx::CsLock lock(m_csLive);
    idle.swap(m_k8Connectors);
  }
  for (auto& [type, connector] : idle) DeleteConnect(connector);
  m_speedTests.ClearRanges();
  m_bestSite.WaitUntilNoneRuns();
  // Their probes see the abort and end within their bounds.
  m_speedTests.FreeAll();
  m_notices.ClearCallbacks();
  m_registry.Clear();
  m_bestSite.ClearSiteNames();
  m_notices.ClearQueue();
  StopAsyncConnects();
  CloseSyncWindow();
}

void CConnectorManagerImp::StopAsyncConnects() {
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
    if (!thread) continue;
    if (WaitForSingleObject(thread.Get(), m_dwAsyncConnectWait) != WAIT_OBJECT_0) {
      // Its parameter block and the manager stay alive with the thread.
      QXLOG(LOG_LEVEL_ERROR, "异步连接线程%u毫秒内未退出，不再等待！类型=%d", m_dwAsyncConnectWait,
            entry.second->nServerType);
      PinModule();
    }
  }
}

void CConnectorManagerImp::CloseSyncWindow() {
  std::unique_ptr<CWndSync> window = std::move(m_pSyncWnd);
  m_hSyncWnd.store(nullptr);
  if (!window) return;
  if (IsWindow(window->GetSafeHwnd())) {
    // Destroyed by its own thread while that thread handles the message; a
    // thread that no longer handles messages never destroys it, hence the bound.
    SendMessageA(window->GetSafeHwnd(), WM_CLOSE, 0, 0);
    WaitForSingleObject(window->DestroyedEvent(), kSyncWindowCloseWaitMs);
  }
}

// ---- connection events ----

int CConnectorManagerImp::NoticeCallback(ConnectNotify* notify) {
  if (!notify) return 1;
  std::lock_guard<std::mutex> lock(g_noticeTargetLock);
  if (g_pNoticeTarget) g_pNoticeTarget->m_notices.Queue(*notify);
  return 1;
}

int CConnectorManagerImp::AddNotifyCallback(PFN_NotifyCallback callback) {
  return m_notices.AddCallback(callback);
}

int CConnectorManagerImp::RemoveNotifyCallback(PFN_NotifyCallback callback) {
  return m_notices.RemoveCallback(callback);
}

int CConnectorManagerImp::SetStopEvent() {
  m_signals.Abort();
  return 0;
}

// ---- connecting ----

void CConnectorManagerImp::SetConnectorFactory(ConnectorFactory factory) {
  m_connectorFactory = [factory = std::move(factory)](ConnectorClass cls, PFN_NotifyCallback notice,
                                                      CConnectorManagerImp&) { return factory(cls, notice); };
}

CConnector* CConnectorManagerImp::NewConnector(ConnectorClass cls, PFN_NotifyCallback notice) {
  if (m_connectorFactory) return m_connectorFactory(cls, notice, *this);
  if (cls == ConnectorClass::Quote) return new CQuoteConnector(notice);
  if (cls == ConnectorClass::Trade) return new CTradeConnector(notice);
  if (cls == ConnectorClass::Middleware) return new CQ9Connector(notice);
  // The quote-SDK connector is not available yet.
  return nullptr;
}

int CConnectorManagerImp::NextRandom() {
  std::lock_guard<std::mutex> lock(m_mxRandom);
  return static_cast<int>(m_random() & 0x7FFFFFFF);
}

bool CConnectorManagerImp::PickRandomSite(int serverType, ConnectInfo& site) {
  std::vector<ConnectInfo> sites;
  m_registry.GetSites(serverType, sites);
  if (sites.empty()) return false;
  int untried = static_cast<int>(
      std::count_if(sites.begin(), sites.end(), [](const ConnectInfo& s) { return s.bTried == 0; }));
  if (untried == 0) {
    m_registry.ClearTriedFlags(serverType);
    for (ConnectInfo& s : sites) s.bTried = 0;
    untried = static_cast<int>(sites.size());
  }
  // The index lies in 0 .. untried - 2 and counts positions in the whole
  // list; tried sites from there on are passed over.
  const int index = untried - 1 > 0 ? NextRandom() % (untried - 1) : 0;
  if (index >= static_cast<int>(sites.size())) return false;
  size_t i = static_cast<size_t>(index);
  for (size_t n = 0; sites[i].bTried && n < sites.size(); ++n) i = (i + 1) % sites.size();
  site = sites[i];
  return true;
}

bool CConnectorManagerImp::AddLive(CConnector* connector) {
  qx::CsLock lock(m_csLive);
  if (ShutdownStarted()) return false;
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) == m_liveList.end()) {
    m_liveList.push_back(connector);
  }
  return true;
}

CConnector* CConnectorManagerImp::CreateConnector(int serverType, const std::string& siteName, intptr_t value,
                                                  BOOL randomStart) {
  // A caller's thread may still connect while the host lets go of the
  // manager: the manager lives until the connect has ended.
  std::shared_ptr<CConnectorManagerImp> self = shared_from_this();
  QXLOG(LOG_LEVEL_DEBUG, "开始创建连接... 连接类型: %d,站点名称: %s", serverType, siteName.c_str());
  return CreateConn(serverType, siteName, value, 0, randomStart != FALSE);
}

CConnector* CConnectorManagerImp::CreateConn(int serverType, const std::string& siteNameIn, intptr_t value,
                                             int attempts, bool randomStart) {
  // Each failed site moves on to the next one with one attempt more; the
  // attempts end the fall-over even when the site list shrinks meanwhile.
  std::string siteName = siteNameIn;
  const ConnectorClass cls = ConnectorClassOf(serverType);
  ConnectInfo site{};
  CConnector* connector = nullptr;
  for (;;) {
    if (Stopped()) return nullptr;
    const int count = m_registry.GetSiteCount(serverType);
    if (attempts >= count) {
      QXLOG(LOG_LEVEL_DEBUG, "已连接类型%d所有服务器 全部失败 ", serverType);
      return nullptr;
    }
    if (siteName.empty()) {
      if (!m_registry.GetCurrentSite(serverType, site)) return nullptr;
    } else {
      if (!m_registry.FindSite(siteName.c_str(), serverType, site)) return nullptr;
      randomStart = false;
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
    if (skipGroup && m_registry.NextSite(site.szSiteName, serverType, next)) {
      siteName = next.szSiteName;
      ++attempts;
      randomStart = false;
      continue;
    }
    if (Stopped()) return nullptr;
    if (cls == ConnectorClass::QuoteSdk) return CreateK8Conn(serverType);
    const bool random = randomStart && cls == ConnectorClass::Quote;
    if (random && !PickRandomSite(serverType, site)) return nullptr;
    connector = NewConnector(cls, &NoticeCallback);
    if (!connector) {
      QXLOG(LOG_LEVEL_ERROR, "暂不支持该连接类型: %d", serverType);
      return nullptr;
    }
    if (connector->Open(serverType, &site, hasProxy ? &proxy : nullptr, value)) {
      const int level = cls == ConnectorClass::Trade ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
      QXLOG(level, "连接服务器成功 连接类型: %d,站点名称: %s，地址：%s, 端口：%d, 连接句柄: %p", serverType,
            site.szSiteName, site.szAddress, site.wPort, static_cast<void*>(connector));
      if (random) m_registry.ClearTriedFlags(serverType);
      break;
    }
    QXLOG(LOG_LEVEL_INFO,
          "连接服务器失败 连接类型: %d,站点名称: %s，地址：%s, 端口：%d,  连接句柄: %p ,开始连接下一个站点",
          serverType, site.szSiteName, site.szAddress, site.wPort, static_cast<void*>(connector));
    connector->Destroy();
    connector = nullptr;
    if (Stopped()) return nullptr;
    if (random) {
      // Marked, so that the next random choice passes over it.
      m_registry.MarkTried(serverType, site.szSiteName);
      siteName.clear();
      ++attempts;
      continue;
    }
    if (cls == ConnectorClass::Trade && IsInnerTestSite(serverType, site)) return nullptr;
    if (!m_registry.NextSite(site.szSiteName, serverType, next)) return nullptr;
    siteName = next.szSiteName;
    ++attempts;
  }

  if (Stopped()) {
    connector->Destroy();
    return nullptr;
  }
  if (m_bCheckSession && !(cls == ConnectorClass::Quote && serverType == SERVER_TYPE_QUOTE_UNCHECKED)) {
    // The connector's own check, which gives up when the manager stops. A
    // connection that fails it is closed and never handed out.
    const HANDLE waits[2] = {m_signals.StopEvent(), m_signals.AbortEvent()};
    const bool passed =
        m_sessionCheck ? m_sessionCheck(connector, cls) : connector->CheckSessionToken(waits) != 0;
    if (!passed) {
      QXLOG(LOG_LEVEL_DEBUG, "动态密码校验失败!");
      connector->Destroy();
      return nullptr;
    }
  }
  if (m_connectionHooks.connected) m_connectionHooks.connected(connector);
  if (serverType != SERVER_TYPE_QUOTE_SDK) m_heartbeats.Start(connector, &NoticeCallback);
  if (!AddLive(connector)) {
    DeleteConnect(connector);
    return nullptr;
  }
  if (cls == ConnectorClass::Quote && site.nGroup == SITE_GROUP_RESERVED) {
    m_bestSite.RememberSiteName(serverType, site.szSiteName);
  }
  return connector;
}

void CConnectorManagerImp::CreateConnectorAsync(int serverType, const std::string& siteName,
                                                PFN_ConnectAsyncCallback callback, intptr_t value) {
  if (!callback || ShutdownStarted()) return;
  QXLOG(LOG_LEVEL_DEBUG, "开始创建连接... 连接类型: %d,站点名称: %s", serverType, siteName.c_str());
  auto param = std::make_shared<ConnCreateParam>();
  param->pManager = this;
  param->pfnCallback = callback;
  param->nValue = value;
  param->nServerType = serverType;
  CopyText(param->szSiteName, sizeof param->szSiteName, siteName.c_str());
  {
    // Entered first, so that the result never comes before its entry.
    qx::CsLock lock(m_csAsyncConnect);
    m_asyncConnects[param.get()] = param;
  }
  auto* job = new AsyncConnectJob{shared_from_this(), param};
  unsigned id = 0;
  const uintptr_t thread = _beginthreadex(nullptr, 0, &CreateConnProc, job, CREATE_SUSPENDED, &id);
  if (!thread) {
    delete job;
    QXLOG(LOG_LEVEL_ERROR, "创建异步连接线程失败！类型=%d", serverType);
    // The caller still learns the result: no connection.
    HWND window = m_hSyncWnd.load();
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

unsigned CConnectorManagerImp::CreateConnProc(void* param) {
  std::unique_ptr<AsyncConnectJob> job(static_cast<AsyncConnectJob*>(param));
  CConnectorManagerImp* manager = job->manager.get();
  ConnCreateParam* block = job->param.get();
  QX_FUNC_TRACE("ServerType:%d", block->nServerType);
  // One asynchronous connect at a time; a shut-down ends the wait.
  HANDLE waits[2] = {manager->m_hAsyncRunToken.Get(), manager->m_signals.StopEvent()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
  CConnector* connector = manager->CreateConn(block->nServerType, block->szSiteName, block->nValue, 0, false);
  SetEvent(manager->m_hAsyncRunToken.Get());
  // After the stop nothing is reported; a connection made meanwhile is
  // deleted by the shut-down with the other live ones.
  if (manager->ShutdownStarted()) return 0;
  HWND window = manager->m_hSyncWnd.load();
  if (!window || !PostMessageA(window, WM_CONNECT_ASYNC_DONE, reinterpret_cast<WPARAM>(block),
                               reinterpret_cast<LPARAM>(connector))) {
    QXLOG(LOG_LEVEL_ERROR, "异步连接结果无法送达！类型=%d", block->nServerType);
  }
  return 0;
}

LRESULT CConnectorManagerImp::OnConnectAsyncDone(ConnCreateParam* block, CConnector* connector) {
  std::shared_ptr<ConnCreateParam> param;
  {
    qx::CsLock lock(m_csAsyncConnect);
    auto it = m_asyncConnects.find(block);
    if (it != m_asyncConnects.end()) param = it->second;
  }
  // A block the shut-down already let go of is not touched.
  if (!param) return 1;
  if (!ShutdownStarted()) param->pfnCallback(param->nServerType, connector);
  qx::UniqueHandle thread;
  {
    qx::CsLock lock(m_csAsyncConnect);
    m_asyncConnects.erase(block);
    thread = std::move(param->hThread);
  }
  return 1;
}

CConnector* CConnectorManagerImp::ConnectBestServer(int serverType, intptr_t value, int otherNetworkPenalty) {
  std::shared_ptr<CConnectorManagerImp> self = shared_from_this();
  std::vector<ConnectInfo> sites;
  m_registry.GetSites(serverType, sites);
  if (sites.empty()) return nullptr;
  if (sites.size() == 1) return CreateConn(serverType, sites[0].szSiteName, value, 0, false);
  CBestSiteChoice::Scope scope(m_bestSite);
  for (int group : m_bestSite.Groups(serverType)) {
    if (Stopped()) return nullptr;
    std::string siteName;
    if (m_bestSite.Find(serverType, group, value, otherNetworkPenalty, siteName)) {
      return CreateConn(serverType, siteName, value, 0, false);
    }
  }
  return nullptr;
}

// ---- live connections ----

bool CConnectorManagerImp::IsLiveConnector(CConnector* connector) {
  if (!connector) return false;
  qx::CsLock lock(m_csLive);
  return std::find(m_liveList.begin(), m_liveList.end(), connector) != m_liveList.end();
}

int CConnectorManagerImp::DestroyConnect(CConnector* connector) {
  bool found = false;
  if (connector) {
    qx::CsLock lock(m_csLive);
    auto it = std::find(m_liveList.begin(), m_liveList.end(), connector);
    if (it != m_liveList.end()) {
      m_liveList.erase(it);
      found = true;
    }
  }
  // Deleted outside the lock: its threads may ask whether it is live
  // while they are being stopped.
  if (found) {
    QXLOG(LOG_LEVEL_DEBUG, "删除链接！handle=%p", static_cast<void*>(connector));
    DeleteConnect(connector);
  }
  return 0;
}

DWORD CConnectorManagerImp::GetHeartbeatThreadId(CConnector* connector) {
  return m_heartbeats.ThreadId(connector);
}

void CConnectorManagerImp::DeleteConnect(CConnector* connector) {
  std::unique_ptr<CHeartBeat> heartbeat = m_heartbeats.TakeForStop(connector);
  if (m_connectionHooks.deleting) m_connectionHooks.deleting(connector);
  {
    qx::CsLock lock(m_csLive);
    for (auto it = m_k8Connectors.begin(); it != m_k8Connectors.end(); ++it) {
      if (it->second == connector) {
        m_k8Connectors.erase(it);
        break;
      }
    }
  }
  connector->Destroy();
  // Its reply wait ended with the connection; its thread leaves now.
  if (heartbeat) heartbeat->Stop();
}

std::string& CConnectorManagerImp::GetConnectorSiteName(std::string& out, CConnector* connector) {
  out.clear();
  qx::CsLock lock(m_csLive);
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) != m_liveList.end()) {
    connector->GetSiteName(out);
  }
  return out;
}

std::string& CConnectorManagerImp::GetConnectorLocalMac(std::string& out, CConnector* connector) {
  out.clear();
  qx::CsLock lock(m_csLive);
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) != m_liveList.end()) {
    connector->GetLocalMac(out);
  }
  return out;
}

std::string& CConnectorManagerImp::GetConnectorLoginInfo(std::string& out, CConnector* connector) {
  out.clear();
  qx::CsLock lock(m_csLive);
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) != m_liveList.end()) {
    connector->GetLoginText(out);
  }
  return out;
}

int CConnectorManagerImp::GetConnections(std::vector<ConnectionRow>& out) {
  std::vector<int> liveTypes;
  {
    qx::CsLock lock(m_csLive);
    for (CConnector* connector : m_liveList) {
      ConnectionRow row{};
      row.pConnector = connector;
      row.nKind = 1;
      row.nServerType = connector->GetServerType();
      const ConnectInfo* site = connector->GetSiteRecord();
      CopyText(row.szAddress, sizeof row.szAddress, site->szAddress);
      CopyText(row.szSiteName, sizeof row.szSiteName, site->szSiteName);
      row.nPort = site->wPort;
      out.push_back(row);
      liveTypes.push_back(row.nServerType);
    }
  }
  for (int type : m_registry.GetServerTypes()) {
    if (std::find(liveTypes.begin(), liveTypes.end(), type) != liveTypes.end()) continue;
    ConnectionRow row{};
    row.nKind = 2;
    row.nServerType = type;
    out.push_back(row);
  }
  return static_cast<int>(out.size());
}

// ---- sites ----

int CConnectorManagerImp::LoadSites(const LoadSiteRecord* records, int count, const ProxyInfo* proxy,
                                    int serverType, int networkId) {
  if (m_registry.LoadSites(records, count, proxy, serverType, networkId) != 0) return -1;
  // Connections whose site is gone are dropped (quote-SDK sessions follow
  // their own list).
  std::vector<CConnector*> vanished;
  {
    qx::CsLock lock(m_csLive);
    for (CConnector* connector : m_liveList) {
      const int type = connector->GetServerType();
      if (type == SERVER_TYPE_QUOTE_SDK) continue;
      if (!m_registry.SiteExists(connector->GetSiteRecord()->szSiteName, type)) vanished.push_back(connector);
    }
  }
  for (CConnector* connector : vanished) DestroyConnect(connector);
  // The quote SDK's sessions are made from the first site list that has them.
  CK8SDKManager::GetInstance().Initialize(m_registry);
  // The HTTP manager's servers come from the same host configuration.
  CWinHttpManager::Instance().LoadServers();
  return 0;
}

void CConnectorManagerImp::ParseSiteTable(const std::string& text) {
  m_registry.ParseSiteTable(text);
}

int CConnectorManagerImp::GetSites(int serverType, std::vector<ConnectInfo>& out) {
  return m_registry.GetSites(serverType, out);
}

int CConnectorManagerImp::TestConnect(const ProxyInfo* proxy) {
  if (!proxy || !proxy->bUseProxy) return -1;
  CConnector* connector = NewConnector(ConnectorClass::Quote, nullptr);
  if (!connector) return -1;
  const int answered = connector->TestProxy(proxy);
  connector->Destroy();
  return answered ? 0 : -1;
}

// ---- speed tests and best-server settings ----

void CConnectorManagerImp::SetSpeedTestWaits(int probeTimeoutMs, DWORD firstResultWaitMs) {
  m_speedTests.SetWaits(probeTimeoutMs, firstResultWaitMs);
}

int CConnectorManagerImp::StartSpeedTest(int serverType, PFN_SpeedTestResultCallback callback, int* tagOut) {
  StopSpeedTest(serverType);
  std::shared_ptr<SiteInfo> copy = m_registry.CopySiteInfo(serverType);
  if (!copy || copy->sites.empty() || ShutdownStarted()) return -1;
  if (tagOut) *tagOut = m_speedTests.Tag();
  ProxyInfo proxy{};
  const bool hasProxy = m_registry.GetProxy(proxy);
  CServerSpeedTest::Params params =
      m_speedTests.MakeParams(std::move(copy), hasProxy ? &proxy : nullptr,
                              reinterpret_cast<intptr_t>(tagOut), m_registry.GetNetworkId());
  params.callback = callback;
  params.penalty = 0;
  return m_speedTests.Start(serverType, std::move(params));
}

int CConnectorManagerImp::StopSpeedTest(int serverType) {
  return m_speedTests.Stop(serverType);
}

void CConnectorManagerImp::AddLoadRanges(int serverType, const RangeItem* items, int count) {
  m_speedTests.AddLoadRanges(serverType, items, count);
}

void CConnectorManagerImp::AddTimeRanges(int serverType, const RangeItem* items, int count) {
  m_speedTests.AddTimeRanges(serverType, items, count);
}

bool CConnectorManagerImp::GetRangeLists(int serverType, std::vector<RangeItem>& loadList,
                                         std::vector<RangeItem>& timeList) {
  return m_speedTests.GetRangeLists(serverType, loadList, timeList);
}

void CConnectorManagerImp::SetSpeedTestTag(int tag) {
  m_speedTests.SetTag(tag);
}

void CConnectorManagerImp::SetSpeedTestMode(const std::string&, int mode) {
  m_speedTests.SetMode(mode);
}

void CConnectorManagerImp::SetSpeedTestText(const std::string& text) {
  m_speedTests.SetText(text);
}

void CConnectorManagerImp::SetSpeedTestValue(const int* value) {
  if (!value) return;
  m_speedTests.SetValue(*value);
}

std::string CConnectorManagerImp::GetSpeedTestText() {
  return m_speedTests.Text();
}

int CConnectorManagerImp::GetSpeedTestValue() {
  return m_speedTests.Value();
}

std::string& CConnectorManagerImp::GetTypeSiteName(std::string& out, int serverType) {
  out = m_bestSite.SiteName(serverType);
  return out;
}

void CConnectorManagerImp::SetUserValue(int value) {
  m_nUserValue.store(value);
}

int CConnectorManagerImp::GetUserValue() {
  return m_nUserValue.load();
}

// ---- quote-SDK connections ----

CK8SDKConnector* CConnectorManagerImp::GetOrMakeK8Connector(int serverType, bool addLive) {
  qx::CsLock lock(m_csLive);
  if (ShutdownStarted()) return nullptr;
  CK8SDKConnector*& connector = m_k8Connectors[serverType];
  if (!connector) connector = new CK8SDKConnector(*this);
  if (addLive && std::find(m_liveList.begin(), m_liveList.end(), connector) == m_liveList.end()) {
    m_liveList.push_back(connector);
  }
  // The caller's reference: a shut-down may delete the connector meanwhile.
  connector->AddRef();
  return connector;
}

CConnector* CConnectorManagerImp::CreateK8Conn(int serverType) {
  CK8SDKConnector* connector = GetOrMakeK8Connector(serverType, false);
  if (!connector) return nullptr;
  const bool connected = connector->CreateConnector(serverType) && connector->Connect(0);
  if (connected) QXLOG(LOG_LEVEL_INFO, "创建类型为[%d]的K8SDK连接会话成功", serverType);
  const bool live = connected && AddLive(connector);
  connector->Release();
  return live ? connector : nullptr;
}

CConnector* CConnectorManagerImp::K8Connect(int serverType, const std::string& account,
                                            const std::string& password, IK8ConnectCallback* callback) {
  CK8SDKConnector* connector = GetOrMakeK8Connector(serverType, true);
  if (!connector) return nullptr;
  connector->CloseConn();
  const bool started =
      connector->CreateConnector(serverType) &&
      CK8SDKManager::GetInstance().SetLoginAccount(connector->ConnectId(), account, password) &&
      connector->AsyncConnect(callback);
  connector->Release();
  return started ? connector : nullptr;
}

CConnector* CConnectorManagerImp::GetK8Connector(int serverType) {
  qx::CsLock lock(m_csLive);
  auto it = m_k8Connectors.find(serverType);
  return it == m_k8Connectors.end() ? nullptr : it->second;
}

bool CConnectorManagerImp::AcquireLive(CConnector* connector) {
  if (!connector) return false;
  qx::CsLock lock(m_csLive);
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) == m_liveList.end()) return false;
  connector->AddRef();
  return true;
}

void CConnectorManagerImp::OnK8SDKDataArrived(const K8DataItem& item) {
  HWND window = m_hSyncWnd.load();
  if (!window || !IsWindow(window) || !item.pMessage) return;
  auto* copy = new K8DataItem(item);
  copy->pMessage->AddRef();
  QXLOG(LOG_LEVEL_DEBUG, "同步数据信息到主线程 nID=%d  pItem=0x%p nReqID=%d funcID=%d", item.nConnectId,
        static_cast<void*>(copy), item.nRequestId, item.nFunctionId);
  const WPARAM push = item.kind == K8DataKind::Push ? 1 : 0;
  if (!PostMessageA(window, WM_K8SDK_DATA_ARRIVED, push, reinterpret_cast<LPARAM>(copy)))
    FreeK8DataItem(copy);
}

void CConnectorManagerImp::FreeK8DataItem(K8DataItem* item) {
  if (!item) return;
  if (item->pMessage) item->pMessage->Release();
  delete item;
}

LRESULT CConnectorManagerImp::OnK8DataArrived(K8DataItem* item) {
  CK8SDKConnector* connector = nullptr;
  {
    qx::CsLock lock(m_csLive);
    auto it = m_k8Connectors.find(item->nServerType);
    if (it != m_k8Connectors.end()) {
      connector = it->second;
      connector->AddRef();
    }
  }
  if (connector) {
    connector->DeliverItem(*item);
    connector->Release();
  }
  FreeK8DataItem(item);
  return 0;
}
