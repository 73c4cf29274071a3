/*
 * Runs the SDK sessions and the connect and login steps on them. Initialize loads the library and
 * starts the sessions; CreateConnectItem ties a connector to one; Connect, AsyncConnect and Login
 * start an attempt, which the SDK's callbacks move on through the item's status. The m_mx mutex
 * guards the shared state and is released around SDK calls and reports to callbacks; in between,
 * SessionUse keeps the session from being freed. After taking the lock again, code compares the
 * attempt number and bRemoved to see whether its attempt still counts.
 */
#include "modules/network/k8sdk_session_manager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/module.h"
#include "modules/network/connector.h"
#include "modules/network/site_registry.h"

namespace {

// What one callback of the SDK has to tell outside the manager's lock: the
// connect callback's progress and completion, and the connector's events.
struct Reports {
  IK8ConnectCallback* progressTarget = nullptr;
  // Pairs of stage and code, reported in the order they were added.
  std::vector<std::pair<int, int>> progress;
  IK8ConnectCallback* completion = nullptr;
  int completionCode = 0;
  std::vector<int> events;
};

}  // namespace

// ---- the session callback object ----

CK8SDKSession::CK8SDKSession(CK8SDKManager* manager, int serverType, IK8Session* session,
                             IK8SessionOptions* options)
    : m_nServerType(serverType), m_pSession(session), m_pOptions(options), m_pManager(manager) {}

CK8SDKSession::~CK8SDKSession() {
  // The object owns a reference to both; the library must still be loaded here, as Release runs
  // inside it.
  if (m_pSession) m_pSession->Release();
  if (m_pOptions) m_pOptions->Release();
}

int CK8SDKSession::QueryInterface(const char*, void** object) {
  // Cleared so that a caller ignoring the result doesn't use a stale pointer.
  if (object) *object = nullptr;
  return K8_E_NOINTERFACE;
}

void CK8SDKSession::OnConnect(IK8Session*, const char* address, int port, int, int) {
  m_bConnected.store(true);
  m_pManager->OnSessionConnect(this, address, port);
}

void CK8SDKSession::OnSdkLogin(IK8Session*) {
  m_pManager->OnSessionSdkLogin(this);
}

void CK8SDKSession::OnReceived(IK8Session*, IK8Message* message) {
  // An empty message is dropped here, so OnSessionReceived can use its argument unchecked.
  if (message) m_pManager->OnSessionReceived(this, message);
}

void CK8SDKSession::OnClose(IK8Session*, int reason) {
  m_bConnected.store(false);
  m_pManager->OnSessionClose(this, reason);
}

void CK8SDKSession::OnError(IK8Session*, int errorNo) {
  m_pManager->OnSessionError(this, errorNo);
}

void CK8SDKSession::OnCore(IK8Session*) {
  m_bConnected.store(false);
  m_pManager->OnSessionCore(this);
}

// ---- the manager ----

// Counts a session as in use from its construction (lock held) until its
// end (lock not held).
class CK8SDKManager::SessionUse {
 public:
  // The counter is a plain number, so the caller must hold m_mx. UninitializeImpl waits for it to
  // reach 0 before it frees sessions and library.
  SessionUse(CK8SDKManager* manager, CK8SDKSession* session) : m_pManager(manager), m_pSession(session) {
    ++m_pManager->m_nSessionsInUse;
  }
  ~SessionUse() {
    // Takes m_mx itself, and std::mutex isn't recursive: a scope that ends while its thread still
    // holds the lock would deadlock. Hence the users unlock right after the construction.
    std::lock_guard<std::mutex> guard(m_pManager->m_mx);
    --m_pManager->m_nSessionsInUse;
    m_pManager->m_cv.notify_all();
  }
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;
  IK8Session* operator->() const { return m_pSession->Session(); }
  CK8SDKSession* session() const { return m_pSession; }

 private:
  CK8SDKManager* m_pManager;
  CK8SDKSession* m_pSession;
};

CK8SDKManager& CK8SDKManager::GetInstance() {
  static CK8SDKManager instance;
  return instance;
}

CK8SDKManager::CK8SDKManager() {
  QXLOG(LOG_LEVEL_INFO, "创建K8SDK连接会话对象管理器 p=%p", static_cast<void*>(this));
}

CK8SDKManager::~CK8SDKManager() {
  // At module exit the host may have let go of the logger: nothing is logged.
  UninitializeImpl(true);
}

void CK8SDKManager::SetSdkFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(m_mx);
  m_strSdkFolder = folder;
}

void CK8SDKManager::SetWaitBounds(int connectMs, int loginMs) {
  std::lock_guard<std::mutex> guard(m_mx);
  m_nConnectWaitMs = connectMs;
  m_nLoginWaitMs = loginMs;
}

int CK8SDKManager::NextRequestId() {
  // Never 0 or negative: past the largest value the ids start again at 1.
  int32_t current = m_nRequestCounter.load();
  // A failed exchange reloads `current`, so the next round starts from the value another thread
  // stored. 7 gives 8; INT32_MAX gives 1.
  for (;;) {
    const int32_t next = (current < 1 || current == INT32_MAX) ? 1 : current + 1;
    if (m_nRequestCounter.compare_exchange_weak(current, next)) return next;
  }
}

bool CK8SDKManager::IsInitialized() {
  std::lock_guard<std::mutex> guard(m_mx);
  return m_bInitialized;
}

bool CK8SDKManager::IsLoaded() {
  std::lock_guard<std::mutex> guard(m_mx);
  return m_pLoader && m_pLoader->IsLoaded();
}

// Called with m_mx held and after the exports were checked, since it calls them untested. NULL
// covers absent keys, an unlisted server type, no sites and an SDK refusal; Initialize treats it
// as having no session rather than as an error.
CK8SDKSession* CK8SDKManager::CreateK8SDKSession(CSiteRegistry& registry, int serverType) {
  if (m_strAppKey.empty() || m_strAppSecret.empty()) {
    QXLOG(LOG_LEVEL_ERROR, "没有填写正确的SDK开发包信息");
    return nullptr;
  }
  const std::vector<int> types = registry.GetServerTypes();
  if (std::find(types.begin(), types.end(), serverType) == types.end()) {
    QXLOG(LOG_LEVEL_INFO, "不存在类型为[%d]的服务器信息，不需要创建会话.", serverType);
    return nullptr;
  }
  std::vector<ConnectInfo> sites;
  registry.GetSites(serverType, sites);
  if (sites.empty()) return nullptr;
  const K8SdkExports& sdk = m_pLoader->Exports();
  IK8SessionOptions* options = sdk.pfnCreateSessionOptions();
  if (!options) return nullptr;
  options->SetConnectAttempts(3);
  options->SetAutoReconnect(0);
  for (size_t i = 0; i < sites.size(); ++i) {
    // Address and port of a site share one index, which pairs them inside the options.
    options->SetServerAddress(sites[i].szAddress, static_cast<int>(i));
    options->SetServerPort(sites[i].wPort, static_cast<int>(i));
  }
  IK8Session* session = sdk.pfnCreateSession(options);
  if (!session) {
    // No session object owns the options yet, so they are released by hand; from the construction
    // below on, CK8SDKSession does that.
    options->Release();
    return nullptr;
  }
  auto* result = new CK8SDKSession(this, serverType, session, options);
  session->SetAppInfo(m_strAppKey.c_str(), m_strAppSecret.c_str());
  return result;
}

// May be called again. Each call reads the configuration and keys afresh, but sessions are created
// and started only by the first call that gets past the checks. False leaves m_bInitialized as it
// was, so a later call can try again.
bool CK8SDKManager::Initialize(CSiteRegistry& registry) {
  std::lock_guard<std::mutex> guard(m_mx);
  // A library loaded by an earlier call that failed further down is kept and not loaded twice.
  if (!m_pLoader) {
    auto loader = std::make_unique<CK8SDKDllLoader>();
    const std::string folder = m_strSdkFolder.empty() ? qx::ExecutableFolder() : m_strSdkFolder;
    char path[1024];
    // Nothing is put between folder and file name, so the folder has to end with its separator:
    // "C:\sdk\" gives "C:\sdk\k8sdk.dll".
    snprintf(path, sizeof path, "%sk8sdk.dll", folder.c_str());
    if (!loader->Load(path)) {
      QXLOG(LOG_LEVEL_ERROR, "加载K8SDK失败：%s", path);
      return false;
    }
    m_pLoader = std::move(loader);
  }
  IQuoteConfig* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  m_pNetConfig = config ? config->GetNetConfig() : nullptr;
  m_pAccountConfig = config ? config->GetAccountConfig() : nullptr;
  if (!m_pNetConfig) return false;
  m_strAppKey = m_pNetConfig->GetK8AppKey();
  m_strAppSecret = m_pNetConfig->GetK8AppSecret();
  if (m_strAppKey.empty() || m_strAppSecret.empty()) return false;
  if (m_bInitialized) return true;
  // Stops here before a missing export could be called; the code below uses the pointers without
  // testing them.
  if (!m_pLoader->HasEngineExports()) {
    QXLOG(LOG_LEVEL_ERROR, "K8SDK缺少必需的导出函数");
    return false;
  }
  CK8SDKSession* session = CreateK8SDKSession(registry, K8_SERVER_TYPE);
  if (session) m_sessions[K8_SERVER_TYPE].reset(session);
  // Set even when no session came about. Initialize then succeeds, and CreateConnectItem answers 0
  // for lack of a session.
  m_bInitialized = true;
  if (m_sessions.empty()) {
    QXLOG(LOG_LEVEL_INFO, "不需要创建K8SDK相关的会话对象");
    return true;
  }
  const K8SdkExports& sdk = m_pLoader->Exports();
  // Callbacks and proxy are set before the sessions start, so that the first connection already
  // uses the proxy and its events find their receiver.
  sdk.pfnStartSetCallback();
  for (auto& [type, each] : m_sessions) {
    each->Session()->SetCallback(each.get());
    QXLOG(LOG_LEVEL_INFO, "初始化SDK会话对象 SDKSessionID=%d p=%p", type, static_cast<void*>(each.get()));
  }
  ProxyInfo proxy{};
  if (m_pNetConfig->GetProxy(&proxy) && proxy.bUseProxy) {
    int type = 0;
    if (proxy.nProxyKind == PROXY_KIND_SOCKS4) type = K8_PROXY_SOCKS4;
    if (proxy.nProxyKind == PROXY_KIND_HTTP) type = K8_PROXY_HTTP;
    if (proxy.nProxyKind == PROXY_KIND_SOCKS5) type = K8_PROXY_SOCKS5;
    // A proxy kind other than the three above leaves 0, and no proxy is set.
    if (type) {
      // Must come before the log line and the SDK call, which both read the fields as C strings.
      TerminateTextFields(proxy);
      QXLOG(LOG_LEVEL_INFO, "设置K8SDK代理信息  proxy_type=%d proxy_ip=%s proxy_port=%d user_name=%s", type,
            proxy.szProxyHost, proxy.nProxyPort, proxy.szUserName);
      sdk.pfnSetProxyOptions(type, proxy.szProxyHost, proxy.nProxyPort, proxy.szUserName, proxy.szPassword);
    }
  }
  sdk.pfnStartAllSessions();
  return true;
}

void CK8SDKManager::Uninitialize() {
  UninitializeImpl(false);
}

// Stops the SDK, removes the items, waits for calls still in progress, and only then frees
// sessions and library. With `quiet`, which the destructor uses, its own log lines are left out.
// Callbacks of unfinished attempts are gathered under the lock and told of the failure after it is
// released.
void CK8SDKManager::UninitializeImpl(bool quiet) {
  std::vector<IK8ConnectCallback*> orphaned;
  {
    std::unique_lock<std::mutex> lock(m_mx);
    if (m_bInitialized) {
      // The SDK's threads may wait for this lock in a callback: stopped without it.
      PFN_K8StopAllSessions stop = m_pLoader->Exports().pfnStopAllSessions;
      lock.unlock();
      stop();
      lock.lock();
      // Walks a copy, because RemoveItemLocked takes the item out of m_items.
      for (const ItemPtr& item : std::vector<ItemPtr>(m_items.begin(), m_items.end())) {
        RemoveItemLocked(item, orphaned);
      }
      m_bInitialized = false;
    }
    // Callers still inside an SDK call finish before the sessions go.
    const bool drained = m_cv.wait_for(lock, std::chrono::milliseconds(kK8CallsDrainWaitMs),
                                       [this] { return m_nSessionsInUse == 0; });
    // Removing the items has already woken the threads waiting in Connect and Login; what the wait
    // above covers is calls still inside the SDK.
    if (drained) {
      for (auto& [type, session] : m_sessions) {
        if (!quiet) {
          QXLOG(LOG_LEVEL_INFO, "反初始化SDK会话对象 SDKSessionID=%d p=%p", type,
                static_cast<void*>(session.get()));
        }
      }
      // Sessions go before the loader: their destructors call Release in the library that the next
      // line unloads.
      m_sessions.clear();
      m_pLoader.reset();
    } else if (!quiet) {
      // Freeing now would pull the library from under a caller: it stays.
      QXLOG(LOG_LEVEL_ERROR, "K8SDK仍在使用中，暂不卸载");
    }
    m_registries.clear();
  }
  // Outside the lock, so a callback may call the manager again. The connector is passed as NULL.
  for (IK8ConnectCallback* callback : orphaned)
    callback->OnConnectResult(nullptr, K8_SERVER_TYPE, K8_CONNECT_FAILED);
}

// ---- records ----

CK8SDKManager::ItemPtr CK8SDKManager::FindItemLocked(int connectId) {
  for (const ItemPtr& item : m_items) {
    if (item->nConnectId == connectId) return item;
  }
  return nullptr;
}

// CreateConnectItem allows one item per server type and each type has one session, so the first
// match is the only one.
CK8SDKManager::ItemPtr CK8SDKManager::FindItemOfSessionLocked(CK8SDKSession* session) {
  for (const ItemPtr& item : m_items) {
    if (item->pSession == session) return item;
  }
  return nullptr;
}

void CK8SDKManager::SetStatusLocked(CK8SDKSessionItem& item, int status) {
  item.nStatus = status;
  QXLOG(LOG_LEVEL_DEBUG, "设置连接会话状态：Status=%d p=%p", status, static_cast<void*>(&item));
}

void CK8SDKManager::SignalLocked(CK8SDKSessionItem& item) {
  item.bSignalled = true;
  // Every waiter shares one condition variable, so all are woken and each tests its own item.
  m_cv.notify_all();
}

IK8ConnectCallback* CK8SDKManager::TakeCallbackLocked(CK8SDKSessionItem& item) {
  // Taking the pointer out and leaving NULL is what makes a completion happen once: whichever path
  // takes it first reports, and later ones find nothing.
  return std::exchange(item.pCallback, nullptr);
}

// Ends an item with the lock held. Threads that still hold the shared pointer keep the object
// alive, so bRemoved is how they learn that it no longer counts. A pending callback goes to
// `orphaned`, and the caller must complete it after unlocking.
void CK8SDKManager::RemoveItemLocked(const ItemPtr& item, std::vector<IK8ConnectCallback*>& orphaned) {
  item->bRemoved = true;
  if (IK8ConnectCallback* callback = TakeCallbackLocked(*item)) orphaned.push_back(callback);
  // Cleared now rather than with the object, which a waiting thread may keep for a while.
  item->strPassword.clear();
  m_items.remove(item);
  m_cv.notify_all();
}

// True only when the attempt itself was signalled; a timeout, a removal or a newer attempt gives
// false. If attempt 4 waits and another Connect starts attempt 5, the wait for 4 ends at once with
// false. A signal says that something happened, not that it succeeded, so callers look at the
// status next.
bool CK8SDKManager::WaitAttempt(std::unique_lock<std::mutex>& lock, const ItemPtr& item, uint64_t attempt,
                                int boundMs) {
  // A later attempt replaces this one: its wait ends as well.
  return m_cv.wait_for(lock, std::chrono::milliseconds(boundMs),
                       [&] { return item->bRemoved || item->nAttempt != attempt || item->bSignalled; }) &&
         !item->bRemoved && item->nAttempt == attempt;
}

// Returns 0 when the type has no session or already has an item; only one connector can use a
// session at a time.
int CK8SDKManager::CreateConnectItem(int serverType, IK8SDKManagerSink* sink) {
  std::lock_guard<std::mutex> guard(m_mx);
  auto session = m_sessions.find(serverType);
  if (session == m_sessions.end()) return 0;
  for (const ItemPtr& item : m_items) {
    if (item->nServerType == serverType) return 0;
  }
  auto item = std::make_shared<CK8SDKSessionItem>();
  item->nConnectId = m_nNextConnectId++;
  item->nServerType = serverType;
  item->pSession = session->second.get();
  item->pSink = sink;
  SetStatusLocked(*item, K8_STATUS_CREATED);
  m_items.push_back(item);
  return item->nConnectId;
}

bool CK8SDKManager::SetLoginAccount(int connectId, const std::string& account, const std::string& password) {
  std::lock_guard<std::mutex> guard(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item) return false;
  item->strAccount = account;
  item->strPassword = password;
  QXLOG(LOG_LEVEL_INFO, "设置登录账号:Name=%s p=%p", account.c_str(), static_cast<void*>(item.get()));
  return true;
}

// Takes effect at the next account login, where 1 selects LoginAccount2 and other values
// LoginAccount.
bool CK8SDKManager::SetLoginVariant(int connectId, int variant) {
  std::lock_guard<std::mutex> guard(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item) return false;
  item->nLoginVariant = variant;
  return true;
}

// Starts an attempt without automatic login and blocks until it is signalled or the bound passes.
// True only if the item ended up connected; the account login is left to Login.
bool CK8SDKManager::Connect(int connectId) {
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item || !item->pSession) return false;
  item->bAutoLogin = false;
  SetStatusLocked(*item, K8_STATUS_CONNECTING);
  // Attempt number and signal are reset before the SDK is called, so that a callback arriving
  // before the wait begins isn't lost: the wait then finds the signal already set.
  const uint64_t attempt = ++item->nAttempt;
  item->bSignalled = false;
  int started;
  {
    SessionUse session(this, item->pSession);
    lock.unlock();
    // The mark makes OnSessionClose ignore a close reported while the old connection is taken
    // down; without it, a reconnect would be announced as a loss.
    session.session()->m_bClosing.store(true);
    session->CloseConnection();
    session.session()->m_bClosing.store(false);
    started = session->Connect();
  }
  lock.lock();
  bool connected = false;
  // A connect that didn't start has no callback to wait for.
  if (started == 0 && WaitAttempt(lock, item, attempt, m_nConnectWaitMs)) {
    // FailSession signals too, so the status decides.
    connected = item->nStatus == K8_STATUS_CONNECTED;
  }
  // Only an attempt still pending and still current is marked. With the status failed,
  // OnSessionConnect takes its refusing branch for a late connection.
  if (!connected && !item->bRemoved && item->nAttempt == attempt && item->nStatus == K8_STATUS_CONNECTING) {
    // A connect that comes after the bound is not taken.
    SetStatusLocked(*item, K8_STATUS_FAILED);
  }
  QXLOG(LOG_LEVEL_INFO, "执行K8SDK同步连接登录操作 - %s", connected ? "成功" : "失败");
  return connected;
}

// Starts an attempt and returns; with bAutoLogin set, OnSessionConnect goes on to the login
// itself. If the start succeeds, `callback` hears progress and one completion later; if it fails,
// the return value tells the caller.
bool CK8SDKManager::AsyncConnect(int connectId, IK8ConnectCallback* callback) {
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item || !item->pSession) return false;
  // An attempt still running ends now, with its one completion.
  IK8ConnectCallback* replaced = TakeCallbackLocked(*item);
  item->bAutoLogin = true;
  item->pCallback = callback;
  SetStatusLocked(*item, K8_STATUS_CONNECTING);
  ++item->nAttempt;
  item->bSignalled = false;
  int started;
  {
    SessionUse session(this, item->pSession);
    lock.unlock();
    // When the same callback is used again, it gets no failure for the attempt it replaces itself.
    if (replaced && replaced != callback) {
      replaced->OnConnectResult(item->pSink ? item->pSink->GetConnector() : nullptr, item->nServerType,
                                K8_CONNECT_FAILED);
    }
    session.session()->m_bClosing.store(true);
    session->CloseConnection();
    session.session()->m_bClosing.store(false);
    started = session->Connect();
  }
  if (started != 0) {
    lock.lock();
    // Not started: the caller hears it from the result; the callback is not called again.
    const bool stillOurs = item->pCallback == callback;
    // Another path may have taken the callback, or a newer attempt replaced it, while the lock was
    // free; status and callback are then left to that path.
    if (stillOurs) {
      item->pCallback = nullptr;
      SetStatusLocked(*item, K8_STATUS_FAILED);
    }
    lock.unlock();
    if (stillOurs && callback) Progress(callback, 2, -2);
    QXLOG(LOG_LEVEL_INFO, "执行K8SDK异步连接操作 - 失败");
    return false;
  }
  QXLOG(LOG_LEVEL_INFO, "执行K8SDK异步连接操作 - 成功");
  return true;
}

// Returns 0 when logged in, -1 for an unknown id, and -2 when the login didn't start, was refused,
// was overtaken or ran out of time. The account is stored first, because OnSessionSdkLogin reads
// it from the item.
int CK8SDKManager::Login(int connectId, const std::string& account, const std::string& password) {
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item || !item->pSession) return -1;
  item->strAccount = account;
  item->strPassword = password;
  // OnSessionSdkLogin carries on only in this state, so it is set before the SDK is asked.
  SetStatusLocked(*item, K8_STATUS_LOGGING_IN);
  const uint64_t attempt = ++item->nAttempt;
  item->bSignalled = false;
  int started;
  {
    SessionUse session(this, item->pSession);
    lock.unlock();
    started = session->Login(kK8ExplicitLoginMs);
  }
  lock.lock();
  // A login that did not start has nothing to wait for.
  if (started != 0 || !WaitAttempt(lock, item, attempt, m_nLoginWaitMs)) {
    // Leaves the status alone if the item has gone, a newer attempt runs or a callback has already
    // set another status.
    if (!item->bRemoved && item->nAttempt == attempt && item->nStatus == K8_STATUS_LOGGING_IN) {
      SetStatusLocked(*item, K8_STATUS_FAILED);
    }
    return -2;
  }
  return item->nStatus == K8_STATUS_LOGGED_IN ? 0 : -2;
}

// Removes the item and completes its pending callback with a failure. The SDK session itself isn't
// closed here and stays for a later item; what it delivers meanwhile finds no item and is dropped.
// `serverType` serves only the log and the callback.
bool CK8SDKManager::CloseConnector(int connectId, int serverType) {
  std::vector<IK8ConnectCallback*> orphaned;
  CConnector* connector = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mx);
    ItemPtr item = FindItemLocked(connectId);
    if (!item) return false;
    QXLOG(LOG_LEVEL_INFO, "销毁连接管理 nID=%d nServerType=%d", connectId, serverType);
    // Fetched before the lock is released, as the callback below needs it after the item has left
    // the list.
    connector = item->pSink ? item->pSink->GetConnector() : nullptr;
    RemoveItemLocked(item, orphaned);
  }
  for (IK8ConnectCallback* callback : orphaned)
    callback->OnConnectResult(connector, serverType, K8_CONNECT_FAILED);
  return true;
}

void CK8SDKManager::DestroyConnector(int connectId) {
  std::vector<IK8ConnectCallback*> orphaned;
  int serverType = 0;
  CConnector* connector = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mx);
    ItemPtr item = FindItemLocked(connectId);
    if (!item) {
      QXLOG(LOG_LEVEL_ERROR, "找不到[%d]对应的会话信息项，销毁连接操作失败", connectId);
      return;
    }
    // Unlike in CloseConnector, the type comes from the item, as the caller gives only the id.
    serverType = item->nServerType;
    connector = item->pSink ? item->pSink->GetConnector() : nullptr;
    RemoveItemLocked(item, orphaned);
  }
  for (IK8ConnectCallback* callback : orphaned)
    callback->OnConnectResult(connector, serverType, K8_CONNECT_FAILED);
}

// ---- requests ----

IK8Message* CK8SDKManager::CreateRequest(int connectId, int functionId) {
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item || !item->pSession) return nullptr;
  // Declared after `lock`, hence destroyed before it, at a moment when the mutex is already free
  // for its destructor.
  SessionUse session(this, item->pSession);
  lock.unlock();
  return session->CreateMessage(3, functionId, 0);
}

int CK8SDKManager::CallSync(int connectId, int a, int b, int c) {
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item || !item->pSession) return -1;
  SessionUse session(this, item->pSession);
  lock.unlock();
  return session->CallSync(a, b, c);
}

// Numbers the message, records subscriptions and sends. Returns the request id under which a reply
// will come, or 0 when nothing was sent; a recorded subscription also gives 0, since its data are
// matched by code and sink, not by request id.
int CK8SDKManager::RequestData(int connectId, IK8Message* message, IK8DataSink* sink) {
  if (!message) return 0;
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item || !item->pSession) return 0;
  const int requestId = NextRequestId();
  // Written into the message before sending, because the reply is matched by this number.
  SetK8RequestId(message, requestId);
  const int functionId = message->FunctionId();
  IK8Message* replacement = nullptr;
  bool subscription = false;
  if (sink && IsK8SubscriptionFunction(functionId)) {
    std::unique_ptr<CK8SubscriptionRegistry>& registry = m_registries[functionId];
    if (!registry) registry = std::make_unique<CK8SubscriptionRegistry>();
    // The registry is changed under the lock. It may return a request of its own, which is sent in
    // place of the caller's and released here; the caller's message remains the caller's.
    replacement = registry->Apply(item->pSession->Session(), message, functionId, requestId, sink);
    subscription = true;
  }
  {
    SessionUse session(this, item->pSession);
    lock.unlock();
    session->Send(replacement ? replacement : message, -1, 1);
    if (replacement) replacement->Release();
  }
  QXLOG(LOG_LEVEL_DEBUG, "向K8服务器发送[%d]功能，请求ID为[%d]", functionId, requestId);
  return subscription ? 0 : requestId;
}

// Sends the recorded subscriptions again after a login, one request per function that has
// something to ask for. They are built under the lock, which guards the registries, and sent
// without it.
void CK8SDKManager::ReplaySubscriptions(int connectId) {
  std::vector<IK8Message*> requests;
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  if (!item || !item->pSession) return;
  for (auto& [functionId, registry] : m_registries) {
    if (IK8Message* request =
            registry->BuildReplace(item->pSession->Session(), functionId, NextRequestId())) {
      requests.push_back(request);
    }
  }
  if (requests.empty()) return;
  SessionUse session(this, item->pSession);
  lock.unlock();
  for (IK8Message* request : requests) {
    session->Send(request, -1, 1);
    request->Release();
  }
}

bool CK8SDKManager::IsSubscribed(int pushFunctionId, const std::string& code, IK8DataSink* sink) {
  const int functionId = K8SubscriptionOfPush(pushFunctionId);
  // A push that belongs to no subscription function isn't filtered: every sink may have it.
  if (functionId == 0) return true;
  std::lock_guard<std::mutex> guard(m_mx);
  auto it = m_registries.find(functionId);
  // No registry means that nobody subscribed to this function through RequestData, so the push is
  // held back.
  return it != m_registries.end() && it->second->IsSubscribed(code, sink);
}

void CK8SDKManager::RemoveSubscriber(IK8DataSink* sink) {
  std::lock_guard<std::mutex> guard(m_mx);
  for (auto& [functionId, registry] : m_registries) registry->RemoveSubscriber(sink);
}

// Returns an empty string when no account settings are present or they have no entry for `kind`.
// The pointer is copied under the lock and used after it, so foreign code doesn't run inside m_mx.
std::string CK8SDKManager::GetLoginText(int kind) {
  IAccountConfig* accounts;
  {
    std::lock_guard<std::mutex> guard(m_mx);
    accounts = m_pAccountConfig;
  }
  char buffer[128] = {};
  if (!accounts || !accounts->GetLoginAccount(kind, buffer, sizeof buffer)) return std::string();
  // Ends the text even if the whole buffer was filled.
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

int CK8SDKManager::GetStatus(int connectId) {
  std::lock_guard<std::mutex> guard(m_mx);
  ItemPtr item = FindItemLocked(connectId);
  // An unknown or removed id reads as failed, so callers need no separate case.
  return item ? item->nStatus : K8_STATUS_FAILED;
}

// ---- the SDK's callbacks ----

void CK8SDKManager::Progress(IK8ConnectCallback* callback, int stage, int code) {
  if (callback) callback->OnConnectProgress(stage, code);
}

void CK8SDKManager::RaiseEvent(const ItemPtr& item, int code) {
  IK8SDKManagerSink* sink;
  CConnector* connector;
  {
    std::lock_guard<std::mutex> guard(m_mx);
    // An item closed since the report was gathered raises nothing.
    if (item->bRemoved || !item->pSink) return;
    sink = item->pSink;
    connector = sink->GetConnector();
    // Kept alive through the call, whoever destroys it meanwhile.
    connector->AddRef();
  }
  sink->OnConnectEvent(code);
  connector->Release();
}

// Must be called without the lock, which it takes for a moment to find the connector. The callback
// was taken from the item beforehand, so this is its last call for the attempt.
void CK8SDKManager::Complete(IK8ConnectCallback* callback, const ItemPtr& item, int code) {
  if (!callback) return;
  CConnector* connector = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mx);
    if (item->pSink) connector = item->pSink->GetConnector();
  }
  callback->OnConnectResult(connector, item->nServerType, code);
}

namespace {

// Order matters: progress first, then events, and the completion last, so that a receiver may
// treat it as the end. Runs without the manager's lock.
void Deliver(const Reports& reports, const std::function<void(IK8ConnectCallback*, int)>& complete,
             const std::function<void(int)>& raise) {
  for (const auto& [stage, code] : reports.progress) {
    if (reports.progressTarget) reports.progressTarget->OnConnectProgress(stage, code);
  }
  for (int event : reports.events) raise(event);
  if (reports.completion) complete(reports.completion, reports.completionCode);
}

}  // namespace

// Moves a pending attempt to connected and, for an asynchronous one, on to the login. The status
// tells whether the connection is still wanted: if Connect gave up after its bound, the item
// stands at failed, and the late connection ends with progress (2, -3) and a failure.
void CK8SDKManager::OnSessionConnect(CK8SDKSession* session, const char* address, int port) {
  QXLOG(LOG_LEVEL_INFO, "与K8SDK服务器连接成功：ServerIP=%s  ServerPort=%d p=%p", address ? address : "",
        port, static_cast<void*>(this));
  Reports reports;
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemOfSessionLocked(session);
  if (!item) return;
  reports.progressTarget = item->pCallback;
  if (item->nStatus == K8_STATUS_CONNECTING) {
    reports.progress.emplace_back(2, 0);
    SetStatusLocked(*item, K8_STATUS_CONNECTED);
    if (item->bAutoLogin) {
      SetStatusLocked(*item, K8_STATUS_LOGGING_IN);
      // Remembered because the lock is released during the SDK call: a close or a new attempt in
      // between must not be marked as failed by this one.
      const uint64_t attempt = item->nAttempt;
      int started;
      {
        SessionUse use(this, item->pSession);
        lock.unlock();
        started = use->Login(kK8LoginAfterConnectMs);
      }
      lock.lock();
      if (started != 0 && item->nAttempt == attempt && !item->bRemoved) {
        // The attempt ends here: its caller hears so once.
        reports.progress.emplace_back(3, -4);
        SetStatusLocked(*item, K8_STATUS_FAILED);
        reports.completion = TakeCallbackLocked(*item);
        reports.completionCode = K8_CONNECT_FAILED;
      }
    }
  } else {
    QXLOG(LOG_LEVEL_INFO, "K8SDK连接成功，由于参数不正确，连接终止。");
    reports.progress.emplace_back(2, -3);
    reports.completion = TakeCallbackLocked(*item);
    reports.completionCode = K8_CONNECT_FAILED;
  }
  // Wakes a thread blocked in Connect, which then reads the status set above.
  SignalLocked(*item);
  lock.unlock();
  Deliver(
      reports, [&](IK8ConnectCallback* cb, int code) { Complete(cb, item, code); },
      [&](int code) { RaiseEvent(item, code); });
}

// Follows the SDK's own login with the login of the stored account, and turns its result into
// status, progress, event and completion. Login waits for the signal given here; an asynchronous
// attempt ends with its callback.
void CK8SDKManager::OnSessionSdkLogin(CK8SDKSession* session) {
  Reports reports;
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemOfSessionLocked(session);
  if (!item) return;
  // The attempt was given up or never asked for a login: no account is sent, and a callback still
  // waiting hears a failure.
  if (item->nStatus != K8_STATUS_LOGGING_IN) {
    reports.completion = TakeCallbackLocked(*item);
    reports.completionCode = K8_CONNECT_FAILED;
    lock.unlock();
    Deliver(
        reports, [&](IK8ConnectCallback* cb, int code) { Complete(cb, item, code); }, [](int) {});
    return;
  }
  reports.progressTarget = item->pCallback;
  const uint64_t attempt = item->nAttempt;
  // Copies, because the item's strings may be changed or cleared while the lock is free.
  const std::string account = item->strAccount;
  const std::string password = item->strPassword;
  const int variant = item->nLoginVariant;
  IK8LoginResult* result;
  {
    SessionUse use(this, item->pSession);
    lock.unlock();
    result = variant == 1 ? use->LoginAccount2(account.c_str(), password.c_str(), 0)
                          : use->LoginAccount(account.c_str(), password.c_str(), 0);
  }
  // Copied out before Release, as the text belongs to the result object.
  const std::string text = result ? result->Text() : "";
  if (result) {
    result->Code();
    result->Release();
  }
  lock.lock();
  // Returning silently is right here: whoever removed or replaced the attempt has dealt with its
  // callback and woken its waiter.
  if (item->bRemoved || item->nAttempt != attempt) return;  // closed or replaced meanwhile
  bool loggedIn = false;
  if (!result) {
    reports.progress.emplace_back(3, -2);
    reports.completionCode = K8_CONNECT_NO_LOGIN_RESULT;
  } else if (text == "suc") {
    SetStatusLocked(*item, K8_STATUS_LOGGED_IN);
    reports.progress.emplace_back(4, 0);
    reports.events.push_back(1);
    QXLOG(LOG_LEVEL_INFO, "登录港股Level2账号成功 [%s]", account.c_str());
    reports.completionCode = K8_CONNECT_OK;
    loggedIn = true;
  } else {
    reports.progress.emplace_back(4, -1);
    // A refused account: a later close is no loss, and its password goes too.
    item->strAccount.clear();
    item->strPassword.clear();
    QXLOG(LOG_LEVEL_ERROR, "登录港股Level2账号[%s]失败 - ErrorMSG [%s]", account.c_str(), text.c_str());
    reports.completionCode = K8_CONNECT_FAILED;
  }
  reports.completion = TakeCallbackLocked(*item);
  SignalLocked(*item);
  const int connectId = item->nConnectId;
  lock.unlock();
  // Subscriptions go out again before the login is announced. The call takes the lock itself, so
  // it has to follow the unlock.
  if (loggedIn) ReplaySubscriptions(connectId);
  Deliver(
      reports, [&](IK8ConnectCallback* cb, int code) { Complete(cb, item, code); },
      [&](int code) { RaiseEvent(item, code); });
}

// Finds the sink of the session and passes the message on, on the thread the SDK called from. The
// lock covers only the lookup.
void CK8SDKManager::OnSessionReceived(CK8SDKSession* session, IK8Message* message) {
  IK8SDKManagerSink* sink;
  CConnector* connector;
  {
    std::lock_guard<std::mutex> guard(m_mx);
    ItemPtr item = FindItemOfSessionLocked(session);
    if (!item || !item->pSink) {
      QXLOG(LOG_LEVEL_ERROR, "找不到0x%p id=%d的会话信息，也许已经全部被清空", static_cast<void*>(session),
            session->ServerType());
      return;
    }
    sink = item->pSink;
    connector = sink->GetConnector();
    // Keeps the connector, and with it the sink, alive until the call below has returned, even if
    // it is closed meanwhile.
    connector->AddRef();
  }
  IK8Record* header = message->Header();
  const int errorNo =
      header && header->HasField(K8_HEADER_ERROR_NO) ? header->Field(K8_HEADER_ERROR_NO)->GetInt() : 0;
  const int functionId = message->FunctionId();
  const int requestId = GetK8RequestId(message);
  QXLOG(LOG_LEVEL_DEBUG, "收到来自K8服务器的[%d]功能应答，请求ID为[%d] errorNo=%d", functionId, requestId,
        errorNo);
  // An error is only logged: the message still goes on, so that a request waiting for it gets its
  // answer.
  if (errorNo != 0) {
    const char* text =
        header->HasField(K8_HEADER_ERROR_TEXT) ? header->Field(K8_HEADER_ERROR_TEXT)->GetString() : "";
    QXLOG(LOG_LEVEL_ERROR, "Receive command[%d] error. ErrorNo:%d  ErrorMsg:%s\n", functionId, errorNo, text);
  }
  sink->OnK8SDKDataArrived(requestId, functionId, message);
  connector->Release();
}

// Reports a lost connection as event 2 and completes a callback still pending. No new attempt is
// started in this method; that is left to whoever receives the event.
void CK8SDKManager::OnSessionClose(CK8SDKSession* session, int reason) {
  QXLOG(LOG_LEVEL_INFO, "与K8SDK服务器断开：pSession=%p  nReason=%d p=%p", static_cast<void*>(session),
        reason, static_cast<void*>(this));
  Reports reports;
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemOfSessionLocked(session);
  if (!item) return;
  // A close the engine asked for is no loss, whenever the SDK reports it.
  if (session->m_bClosing.load() || reason == K8_CLOSE_REQUESTED || item->strAccount.empty()) return;
  reports.completion = TakeCallbackLocked(*item);
  reports.completionCode = item->nStatus == K8_STATUS_LOGGED_IN ? K8_CONNECT_OK : K8_CONNECT_FAILED;
  reports.events.push_back(2);
  QXLOG(LOG_LEVEL_INFO, "自动发起断线重连操作：pSession=%p  nReason=%d p=%p", static_cast<void*>(session),
        reason, static_cast<void*>(this));
  lock.unlock();
  Deliver(
      reports, [&](IK8ConnectCallback* cb, int code) { Complete(cb, item, code); },
      [&](int code) { RaiseEvent(item, code); });
}

void CK8SDKManager::OnSessionError(CK8SDKSession* session, int errorNo) {
  QXLOG(LOG_LEVEL_ERROR, "登录K8SDK服务器出错：pSession=%p  nErrorNo=%d this=%p", static_cast<void*>(session),
        errorNo, static_cast<void*>(this));
  FailSession(session);
}

void CK8SDKManager::OnSessionCore(CK8SDKSession* session) {
  QXLOG(LOG_LEVEL_INFO, "指定次数无法连接回调：pSession=%p  this=%p", static_cast<void*>(session),
        static_cast<void*>(this));
  FailSession(session);
}

// The common end for an SDK error and for used-up connect attempts. It marks the item failed,
// wakes a blocked Connect or Login, and reports progress (4, -100), then event 2, then the
// completion.
void CK8SDKManager::FailSession(CK8SDKSession* session) {
  Reports reports;
  std::unique_lock<std::mutex> lock(m_mx);
  ItemPtr item = FindItemOfSessionLocked(session);
  if (!item) return;
  SetStatusLocked(*item, K8_STATUS_FAILED);
  // Read before TakeCallbackLocked sets the item's pointer to NULL; afterwards the progress would
  // have no target.
  reports.progressTarget = item->pCallback;
  reports.progress.emplace_back(4, -100);
  SignalLocked(*item);
  reports.completion = TakeCallbackLocked(*item);
  reports.completionCode = K8_CONNECT_FAILED;
  reports.events.push_back(2);
  lock.unlock();
  Deliver(
      reports, [&](IK8ConnectCallback* cb, int code) { Complete(cb, item, code); },
      [&](int code) { RaiseEvent(item, code); });
}
