/*
 * Keeps the set of open server connections and passes calls on to helper objects that do the
 * connecting, site records, speed tests, heartbeats and notices. A connect request goes through
 * m_connects; HandOut is the step that runs the hook, starts the heartbeat and enters the
 * connector in m_live, the list against which callers' pointers are checked. Connection events
 * come back through the static NoticeCallback, which finds the manager by a global pointer and
 * queues them in m_notices. DeleteConnect is the common way out for connectors taken from the
 * list. An instance must come from Create, because Start needs a shared owner, and Shutdown takes
 * the parts down in a fixed order.
 */
#include "modules/network/connector_manager.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "libs/common/module_logger.h"
#include "libs/platform/window.h"
#include "modules/network/http/win_http_manager.h"
#include "modules/network/k8sdk_connector.h"
#include "modules/network/sync_window.h"

namespace {

// The manager that connectors' notices go to. Connector threads may
// outlive a manager; the pointer is cleared, under the lock, before the
// manager goes away.
std::mutex g_noticeTargetLock;
CConnectorManagerImp* g_pNoticeTarget = nullptr;

// Cuts text that is too long and always ends it with a zero, so a field of 16 bytes keeps at most
// 15 characters. A null text gives an empty field.
void CopyText(char* field, size_t size, const char* text) {
  snprintf(field, size, "%s", text ? text : "");
}

}  // namespace

// ---- construction, shut-down ----

CConnectorManagerImp::CConnectorManagerImp() = default;

// Construction has two steps because Start calls weak_from_this and shared_from_this, which work
// only once a shared_ptr owns the object. Called from the constructor, the first would give an
// empty pointer and the second would throw.
std::shared_ptr<CConnectorManagerImp> CConnectorManagerImp::Create() {
  std::shared_ptr<CConnectorManagerImp> manager(new CConnectorManagerImp);
  manager->Start();
  return manager;
}

void CConnectorManagerImp::Start() {
  {
    std::lock_guard<std::mutex> lock(g_noticeTargetLock);
    // The pointer is one for the whole process: the manager started last gets the notices of all
    // connectors that use NoticeCallback.
    g_pNoticeTarget = this;
  }
  // The scoring reads the weights the manager has when a probe answers.
  std::weak_ptr<CConnectorManagerImp> weak = weak_from_this();
  // Captures a weak pointer because the manager holds m_speedTests itself; a shared one would keep
  // the manager alive through its own member. Once the manager is gone the source answers false.
  m_speedTests.SetRangeSource([weak](int type, std::vector<RangeItem>& load, std::vector<RangeItem>& time) {
    auto self = weak.lock();
    return self && self->GetRangeLists(type, load, time);
  });
  m_notices.Start(shared_from_this());
  if (!m_pSyncWnd || !IsWindow(m_pSyncWnd->GetSafeHwnd())) {
    auto window = std::make_unique<CWndSync>(weak_from_this());
    if (window->CreateSyncWindow()) {
      // The handle is published separately from the window object, so OnK8SDKDataArrived can read
      // it without touching m_pSyncWnd. When creation fails the error is only logged and the
      // manager goes on without a window.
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
  // Cleared only when it still names this manager, since a later one may have replaced it. Taking
  // the lock also waits for a NoticeCallback that is just queuing into m_notices.
  if (g_pNoticeTarget == this) g_pNoticeTarget = nullptr;
}

bool CConnectorManagerImp::Stopped() const {
  return m_signals.Stopped();
}

bool CConnectorManagerImp::ShutdownStarted() const {
  return m_signals.ShutdownStarted();
}

void CConnectorManagerImp::SetRandomSeed(unsigned seed) {
  m_connects.SetRandomSeed(seed);
}

// Both times are in milliseconds and are read by Shutdown, so they have to be set before it runs.
void CConnectorManagerImp::SetShutdownWaits(DWORD checkThreadMs, DWORD asyncConnectMs) {
  m_dwCheckThreadWait = checkThreadMs;
  m_dwAsyncConnectWait = asyncConnectMs;
}

// May run more than once, as the destructor calls it again after an explicit call; the recursive
// mutex also admits a nested call on the same thread. The stop is signalled before anything is
// taken down, so StartSpeedTest refuses new tests from then on.
void CConnectorManagerImp::Shutdown() {
  std::lock_guard<std::recursive_mutex> guard(m_mxShutdown);
  m_signals.BeginShutdown();
  m_notices.StopThread(m_dwCheckThreadWait);
  while (CConnector* connector = m_live.TakeFirst()) DeleteConnect(connector);
  // Quote-SDK connectors whose connect failed were never live.
  std::map<int, CK8SDKConnector*> idle = m_live.TakeSdkConnectors();
  // The connectors were moved into a local map first, so the ForgetSdk inside DeleteConnect cannot
  // disturb this loop.
  for (auto& [type, connector] : idle) DeleteConnect(connector);
  m_speedTests.ClearRanges();
  // Best-server connects see the stop at their next check; their probes
  // see the abort and end within their bounds.
  m_bestSite.WaitUntilNoneRuns();
  m_speedTests.FreeAll();
  m_notices.ClearCallbacks();
  m_registry.Clear();
  m_bestSite.ClearSiteNames();
  m_notices.ClearQueue();
  m_connects.StopAsync(m_dwAsyncConnectWait);
  CloseSyncWindow();
}

void CConnectorManagerImp::CloseSyncWindow() {
  // Pointer and handle are both taken away before the window is closed: later readers of the
  // handle get null, and a second call finds no window and returns. The local pointer keeps the
  // object, and with it the event waited for below, until the wait is over.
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
  // Held across the Queue call, not just the pointer check, so the manager cannot finish its
  // destructor in between. Without a target the notice is dropped, and the result is 1 all the
  // same.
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
  // Adapts a factory of two arguments to the three that m_connects passes; the manager reference
  // is dropped.
  m_connects.SetFactory(
      [factory = std::move(factory)](ConnectorClass cls, PFN_NotifyCallback notice, CConnectorManagerImp&) {
        return factory(cls, notice);
      });
}

bool CConnectorManagerImp::AddLive(CConnector* connector) {
  return m_live.Add(connector);
}

CConnector* CConnectorManagerImp::CreateConnector(int serverType, const std::string& siteName, intptr_t value,
                                                  BOOL randomStart) {
  // A caller's thread may still connect while the host lets go of the
  // manager: the manager lives until the connect has ended.
  std::shared_ptr<CConnectorManagerImp> self = shared_from_this();
  QXLOG(LOG_LEVEL_DEBUG, "开始创建连接... 连接类型: %d,站点名称: %s", serverType, siteName.c_str());
  return CreateConn(serverType, siteName, value, 0, randomStart != FALSE);
}

// Unlike CreateConnector this takes no reference to the manager, so the caller must keep it alive
// until the connect returns, as ConnectBestServer does with its own `self`.
CConnector* CConnectorManagerImp::CreateConn(int serverType, const std::string& siteName, intptr_t value,
                                             int attempts, bool randomStart) {
  return m_connects.Connect(serverType, siteName, value, attempts, randomStart);
}

// On false the connector has already been destroyed and the caller must not touch it. The hook and
// the heartbeat come before the list entry, so a refused entry has to undo both, which
// DeleteConnect does. Quote-SDK connectors get no heartbeat here.
bool CConnectorManagerImp::HandOut(CConnector* connector, int serverType) {
  if (m_connectionHooks.connected) m_connectionHooks.connected(connector);
  if (serverType != SERVER_TYPE_QUOTE_SDK) m_heartbeats.Start(connector, &NoticeCallback);
  if (!AddLive(connector)) {
    DeleteConnect(connector);
    return false;
  }
  return true;
}

void CConnectorManagerImp::CreateConnectorAsync(int serverType, const std::string& siteName,
                                                PFN_ConnectAsyncCallback callback, intptr_t value) {
  m_connects.StartAsync(serverType, siteName, callback, value);
}

LRESULT CConnectorManagerImp::OnConnectAsyncDone(ConnCreateParam* param, CConnector* connector) {
  return m_connects.OnAsyncDone(param, connector);
}

// No site gives null, and a single site is connected without a probe. Otherwise the groups are
// tried in order and the first one that yields a site decides: if that connect fails its null is
// returned and later groups are not tried.
CConnector* CConnectorManagerImp::ConnectBestServer(int serverType, intptr_t value, int otherNetworkPenalty) {
  std::shared_ptr<CConnectorManagerImp> self = shared_from_this();
  std::vector<ConnectInfo> sites;
  m_registry.GetSites(serverType, sites);
  if (sites.empty()) return nullptr;
  if (sites.size() == 1) return CreateConn(serverType, sites[0].szSiteName, value, 0, false);
  // Marks this search as running until the function returns, connect included; Shutdown waits for
  // such scopes to end.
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
  // The answer holds only for the moment of the call, as another thread may destroy the connector
  // right after it.
  return connector && m_live.Contains(connector);
}

int CConnectorManagerImp::DestroyConnect(CConnector* connector) {
  // The result of Remove decides who deletes: when two threads pass the same connector, only the
  // one that took it out of the list goes on. The other, like a call with null, does nothing and
  // also returns 0.
  const bool found = connector && m_live.Remove(connector);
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

// The order matters. The heartbeat is taken out first but stopped last, because its thread may be
// waiting for a reply and only Destroy ends that wait. The deleting hook runs while the connector
// is still whole. Destroy drops the owner's reference, so the pointer must not be used afterwards.
void CConnectorManagerImp::DeleteConnect(CConnector* connector) {
  std::unique_ptr<CHeartBeat> heartbeat = m_heartbeats.TakeForStop(connector);
  if (m_connectionHooks.deleting) m_connectionHooks.deleting(connector);
  m_live.ForgetSdk(connector);
  connector->Destroy();
  // Its reply wait ended with the connection; its thread leaves now.
  if (heartbeat) heartbeat->Stop();
}

// The pointer may be stale: it is used only inside the visit, and `out` stays empty when the
// connector is not live. The two getters below work the same way.
std::string& CConnectorManagerImp::GetConnectorSiteName(std::string& out, CConnector* connector) {
  out.clear();
  m_live.VisitIfLive(connector, [&out](CConnector* live) { live->GetSiteName(out); });
  return out;
}

std::string& CConnectorManagerImp::GetConnectorLocalMac(std::string& out, CConnector* connector) {
  out.clear();
  m_live.VisitIfLive(connector, [&out](CConnector* live) { live->GetLocalMac(out); });
  return out;
}

std::string& CConnectorManagerImp::GetConnectorLoginInfo(std::string& out, CConnector* connector) {
  out.clear();
  m_live.VisitIfLive(connector, [&out](CConnector* live) { live->GetLoginText(out); });
  return out;
}

// Appends to `out` without clearing it, and returns its whole size. With 2 rows already there, one
// live connector of type 3 and configured types 3 and 5, it adds a row of kind 1 for type 3 and
// one of kind 2 for type 5, and returns 4.
int CConnectorManagerImp::GetConnections(std::vector<ConnectionRow>& out) {
  std::vector<int> liveTypes;
  m_live.VisitAll([&](CConnector* connector) {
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
  });
  for (int type : m_registry.GetServerTypes()) {
    if (std::find(liveTypes.begin(), liveTypes.end(), type) != liveTypes.end()) continue;
    ConnectionRow row{};
    // Kind 2 stands for a configured type without a live connection; its connector pointer stays
    // null and its texts empty.
    row.nKind = 2;
    row.nServerType = type;
    out.push_back(row);
  }
  return static_cast<int>(out.size());
}

// ---- sites ----

int CConnectorManagerImp::LoadSites(const LoadSiteRecord* records, int count, const ProxyInfo* proxy,
                                    int serverType, int networkId) {
  // A refused list ends the call here, before any connection is dropped.
  if (m_registry.LoadSites(records, count, proxy, serverType, networkId) != 0) return -1;
  // Connections whose site is gone are dropped (quote-SDK sessions follow
  // their own list).
  std::vector<CConnector*> vanished;
  m_live.VisitAll([&](CConnector* connector) {
    const int type = connector->GetServerType();
    if (type == SERVER_TYPE_QUOTE_SDK) return;
    if (!m_registry.SiteExists(connector->GetSiteRecord()->szSiteName, type)) vanished.push_back(connector);
  });
  // Destroyed after the visit because DestroyConnect changes the list being visited. A connector
  // that another thread destroyed meanwhile is skipped, as its Remove fails.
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

// Tries the proxy on a temporary connector that has no notice callback and never enters the live
// list, hence the plain Destroy. TestProxy's nonzero success becomes 0 here, and its zero becomes
// -1.
int CConnectorManagerImp::TestConnect(const ProxyInfo* proxy) {
  if (!proxy || !proxy->bUseProxy) return -1;
  CConnector* connector = m_connects.NewConnector(ConnectorClass::Quote, nullptr);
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
  // Comes before the checks, so a call that then returns -1 has still ended the earlier test of
  // this type.
  StopSpeedTest(serverType);
  std::shared_ptr<SiteInfo> copy = m_registry.CopySiteInfo(serverType);
  if (!copy || copy->sites.empty() || ShutdownStarted()) return -1;
  if (tagOut) *tagOut = m_speedTests.Tag();
  ProxyInfo proxy{};
  const bool hasProxy = m_registry.GetProxy(proxy);
  // The identifier handed to the test is the address in tagOut, not the tag stored there; it is 0
  // when the caller passed null.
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

// The text argument is ignored; only the mode has an effect.
void CConnectorManagerImp::SetSpeedTestMode(const std::string&, int mode) {
  m_speedTests.SetMode(mode);
}

void CConnectorManagerImp::SetSpeedTestText(const std::string& text) {
  m_speedTests.SetText(text);
}

void CConnectorManagerImp::SetSpeedTestValue(const int* value) {
  // Null leaves the current value as it is.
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

CConnector* CConnectorManagerImp::CreateK8Conn(int serverType) {
  return m_quoteSdk.Connect(serverType);
}

CConnector* CConnectorManagerImp::K8Connect(int serverType, const std::string& account,
                                            const std::string& password, IK8ConnectCallback* callback) {
  return m_quoteSdk.Login(serverType, account, password, callback);
}

CConnector* CConnectorManagerImp::GetK8Connector(int serverType) {
  // Quote-SDK connectors are kept apart from the live list, and one whose connect failed can be
  // known without being live, so a non-null result does not prove a working connection.
  return m_live.FindSdk(serverType);
}

bool CConnectorManagerImp::AcquireLive(CConnector* connector) {
  // Checks and acquires in one call, which leaves no gap like the one between IsLiveConnector and
  // a later use. After false the pointer must not be used.
  return connector && m_live.Acquire(connector);
}

void CConnectorManagerImp::OnK8SDKDataArrived(const K8DataItem& item) {
  // The handle is null until Start has made the window and again once CloseSyncWindow has begun.
  m_quoteSdk.Post(m_hSyncWnd.load(), item);
}

void CConnectorManagerImp::FreeK8DataItem(K8DataItem* item) {
  CQuoteSdkConnections::FreeItem(item);
}

LRESULT CConnectorManagerImp::OnK8DataArrived(K8DataItem* item) {
  return m_quoteSdk.Deliver(item);
}
