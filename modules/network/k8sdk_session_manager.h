#pragma once
// The quote-SDK session manager: loads "k8sdk.dll", makes one SDK session
// per quote-SDK server type from the type's sites, keeps one connect record
// per connector, drives connect, login, close and requests, receives every
// SDK callback (through CK8SDKSession) and hands received messages to the
// connector that owns the record.
//
// Records: shared, so that a caller waiting in Connect or Login keeps its
// record alive when another thread closes it; the close wakes the waiter at
// once. Each wait is bounded. Every connect or login attempt has a number:
// a signal of an earlier attempt never ends the wait of a later one.
//
// One completion per attempt: a connect started with AsyncConnect ends with
// exactly one IK8ConnectCallback::OnConnectResult, whatever ends it (login,
// refusal, error, give-up, loss, close or Uninitialize); the record forgets
// the callback when delivering it.
//
// Lock: m_mx guards the sessions, records, registries and loader. It is a
// leaf: no SDK callback, connector or connect callback runs under it, and
// no SDK call that can call back (close, connect, login, send) is made
// under it. SDK calls run outside the lock with the session counted as in
// use, so that Uninitialize frees nothing a caller still uses.
//
// The application key and secret, account passwords and proxy passwords
// are never written to a log.

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "libs/interfaces/channel_manager.h"
#include "libs/interfaces/k8sdk.h"
#include "modules/network/k8sdk_binding.h"
#include "modules/network/k8sdk_subscription.h"

class CSiteRegistry;
class CK8SDKManager;
class IAccountConfig;
class INetConfig;

// What the manager calls on the connector that owns a record.
class IK8SDKManagerSink {
 public:
  virtual CConnector* GetConnector() = 0;
  // Raises a connection event: 1 logged in, 2 connection lost.
  virtual void OnConnectEvent(int code) = 0;
  // A message of the connector's session, on an SDK thread; valid during the call.
  virtual void OnK8SDKDataArrived(int requestId, int functionId, IK8Message* message) = 0;

 protected:
  ~IK8SDKManagerSink() = default;
};

// Record states.
constexpr int K8_STATUS_FAILED = -1;
constexpr int K8_STATUS_CREATED = 0;
constexpr int K8_STATUS_CONNECTING = 1;
constexpr int K8_STATUS_CONNECTED = 2;
constexpr int K8_STATUS_LOGGING_IN = 3;
constexpr int K8_STATUS_LOGGED_IN = 4;

// Completion codes of IK8ConnectCallback::OnConnectResult.
constexpr int K8_CONNECT_OK = 0;
constexpr int K8_CONNECT_FAILED = -1;
constexpr int K8_CONNECT_NO_LOGIN_RESULT = -3;

// Bounds of the synchronous waits.
constexpr int kK8ConnectWaitMs = 15000;
constexpr int kK8LoginWaitMs = 10000;
// The SDK's login time limits.
constexpr int kK8LoginAfterConnectMs = 10000;
constexpr int kK8ExplicitLoginMs = 1000;
// How long Uninitialize waits for callers still inside an SDK call.
constexpr int kK8CallsDrainWaitMs = 5000;

constexpr int K8_SERVER_TYPE = 18;

// The engine's callback object for one SDK session; forwards to the manager.
class CK8SDKSession final : public K8SdkCallback {
 public:
  // Holds one reference to each of `session` and `options` (given with theirs).
  CK8SDKSession(CK8SDKManager* manager, int serverType, IK8Session* session, IK8SessionOptions* options);
  ~CK8SDKSession();
  CK8SDKSession(const CK8SDKSession&) = delete;
  CK8SDKSession& operator=(const CK8SDKSession&) = delete;

  // No other interface is offered: the out-pointer is cleared and the
  // answer says so.
  int QueryInterface(const char* name, void** object) override;
  int AddRef() override { return 0; }
  int Release() override { return 0; }
  void OnConnect(IK8Session* session, const char* address, int port, int, int) override;
  void OnSdkLogin(IK8Session* session) override;
  void OnReceived(IK8Session* session, IK8Message* message) override;
  void OnClose(IK8Session* session, int reason) override;
  void OnError(IK8Session* session, int errorNo) override;
  void OnCore(IK8Session* session) override;

  int ServerType() const { return m_nServerType; }
  IK8Session* Session() const { return m_pSession; }
  bool IsConnected() const { return m_bConnected.load(); }
  // True while the engine itself closes the connection.
  std::atomic<bool> m_bClosing{false};

 private:
  const int m_nServerType;
  std::atomic<bool> m_bConnected{false};
  IK8Session* m_pSession;
  IK8SessionOptions* m_pOptions;
  CK8SDKManager* m_pManager;
};

// One connector's connect record. All fields are guarded by the manager's m_mx.
struct CK8SDKSessionItem {
  int nConnectId = 0;
  int nServerType = 0;
  CK8SDKSession* pSession = nullptr;   // borrowed; the manager's while initialised
  IK8SDKManagerSink* pSink = nullptr;  // borrowed; the connector, counted while called
  bool bAutoLogin = false;
  int nStatus = K8_STATUS_FAILED;
  std::string strAccount;
  std::string strPassword;
  int nLoginVariant = 0;
  IK8ConnectCallback* pCallback = nullptr;  // borrowed until its completion
  uint64_t nAttempt = 0;                    // number of the current connect or login attempt
  bool bSignalled = false;                  // the current attempt has ended
  bool bRemoved = false;                    // closed: waiters leave at once
};

class CK8SDKManager {
 public:
  static CK8SDKManager& GetInstance();
  CK8SDKManager();
  ~CK8SDKManager();
  CK8SDKManager(const CK8SDKManager&) = delete;
  CK8SDKManager& operator=(const CK8SDKManager&) = delete;

  bool Initialize(CSiteRegistry& registry);
  // Stops the sessions, closes every record (waiters leave, held connect
  // callbacks get -1), frees the sessions and unloads the SDK. Runs again
  // harmlessly.
  void Uninitialize();
  bool IsInitialized();
  bool IsLoaded();

  int CreateConnectItem(int serverType, IK8SDKManagerSink* sink);
  bool SetLoginAccount(int connectId, const std::string& account, const std::string& password);
  bool SetLoginVariant(int connectId, int variant);
  bool Connect(int connectId);
  bool AsyncConnect(int connectId, IK8ConnectCallback* callback);
  int Login(int connectId, const std::string& account, const std::string& password);
  bool CloseConnector(int connectId, int serverType);
  void DestroyConnector(int connectId);
  // Sends a request (the caller keeps its reference). The request id; 0
  // without a record, or when the request was a subscription.
  int RequestData(int connectId, IK8Message* message, IK8DataSink* sink);
  // A new request of the session of the connect id (one reference); NULL without one.
  IK8Message* CreateRequest(int connectId, int functionId);
  int CallSync(int connectId, int a, int b, int c);
  bool IsSubscribed(int pushFunctionId, const std::string& code, IK8DataSink* sink);
  void RemoveSubscriber(IK8DataSink* sink);
  std::string GetLoginText(int kind);
  // The record's status (K8_STATUS_...), K8_STATUS_FAILED without one.
  int GetStatus(int connectId);

  // The SDK's callbacks, from CK8SDKSession.
  void OnSessionConnect(CK8SDKSession* session, const char* address, int port);
  void OnSessionSdkLogin(CK8SDKSession* session);
  void OnSessionReceived(CK8SDKSession* session, IK8Message* message);
  void OnSessionClose(CK8SDKSession* session, int reason);
  void OnSessionError(CK8SDKSession* session, int errorNo);
  void OnSessionCore(CK8SDKSession* session);

  // Seams for tests: the folder the SDK is loaded from (empty: the
  // executable's), the bounds of the synchronous waits, the request counter.
  void SetSdkFolder(const std::string& folder);
  void SetWaitBounds(int connectMs, int loginMs);
  void SetRequestCounter(int32_t value) { m_nRequestCounter.store(value); }
  int NextRequestId();

 private:
  using ItemPtr = std::shared_ptr<CK8SDKSessionItem>;
  // A session in use by a caller outside the lock; released by the destructor.
  class SessionUse;

  // Lock held.
  ItemPtr FindItemLocked(int connectId);
  ItemPtr FindItemOfSessionLocked(CK8SDKSession* session);
  void SetStatusLocked(CK8SDKSessionItem& item, int status);
  void SignalLocked(CK8SDKSessionItem& item);
  // Takes the callback for its one completion (NULL when none is held).
  IK8ConnectCallback* TakeCallbackLocked(CK8SDKSessionItem& item);
  void RemoveItemLocked(const ItemPtr& item, std::vector<IK8ConnectCallback*>& orphaned);

  CK8SDKSession* CreateK8SDKSession(CSiteRegistry& registry, int serverType);
  // Waits for the attempt's end; false when the bound passed or the record closed.
  bool WaitAttempt(std::unique_lock<std::mutex>& lock, const ItemPtr& item, uint64_t attempt, int boundMs);
  // Calls the connector's sink / a connect callback outside the lock.
  void RaiseEvent(const ItemPtr& item, int code);
  static void Progress(IK8ConnectCallback* callback, int stage, int code);
  void Complete(IK8ConnectCallback* callback, const ItemPtr& item, int code);
  void ReplaySubscriptions(int connectId);
  // An error or give-up of the session: its record fails.
  void FailSession(CK8SDKSession* session);
  void UninitializeImpl(bool quiet);

  std::mutex m_mx;
  std::condition_variable m_cv;  // records' attempts and the in-use count; guarded by m_mx
  bool m_bInitialized = false;   // guarded by m_mx
  std::map<int, std::unique_ptr<CK8SDKSession>> m_sessions;              // guarded by m_mx
  std::map<int, std::unique_ptr<CK8SubscriptionRegistry>> m_registries;  // guarded by m_mx
  std::list<ItemPtr> m_items;                                            // guarded by m_mx
  std::unique_ptr<CK8SDKDllLoader> m_pLoader;                            // guarded by m_mx
  int m_nSessionsInUse = 0;                                              // guarded by m_mx
  INetConfig* m_pNetConfig = nullptr;          // borrowed from the host; guarded by m_mx
  IAccountConfig* m_pAccountConfig = nullptr;  // borrowed from the host; guarded by m_mx
  std::string m_strAppKey;                     // never logged; guarded by m_mx
  std::string m_strAppSecret;                  // never logged; guarded by m_mx
  std::string m_strSdkFolder;                  // guarded by m_mx
  int m_nConnectWaitMs = kK8ConnectWaitMs;     // guarded by m_mx
  int m_nLoginWaitMs = kK8LoginWaitMs;         // guarded by m_mx
  int m_nNextConnectId = 1;                    // guarded by m_mx
  std::atomic<int32_t> m_nRequestCounter{1};
};
