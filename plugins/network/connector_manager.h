#pragma once
// The connection manager: creates connections of a server type, chooses
// the site and falls over to the next one, keeps the live connections,
// moves connection events through a queue to the check thread that calls
// the host's notify callbacks, and reports asynchronous connects on the
// thread that created it through its sync window.
//
// Ownership: the manager is shared. The module holds one reference; the
// check thread and every asynchronous connect hold their own, so a thread
// that does not stop within its bound keeps what it uses alive and lets go
// when it leaves. Shutdown() stops everything; it runs on the thread that
// created the manager (the sync window belongs to it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "interfaces/channel_manager.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "plugins/network/connector.h"
#include "plugins/network/site_registry.h"

class CWndSync;
class CConnectorManagerImp;

// Message of the sync window: an asynchronous connect has ended
// (wParam the ConnCreateParam, lParam the connector or 0).
constexpr UINT WM_CONNECT_ASYNC_DONE = WM_USER + 1;

// The connector classes, chosen by server type.
enum class ConnectorClass { Quote, Trade, Middleware, QuoteSdk };
ConnectorClass ConnectorClassOf(int serverType);

// One asynchronous connect.
struct ConnCreateParam {
  CConnectorManagerImp* pManager = nullptr;
  PFN_ConnectAsyncCallback pfnCallback = nullptr;
  intptr_t nValue = 0;
  int nServerType = 0;
  char szSiteName[128] = {};
  HANDLE hThread = nullptr;  // guarded by the async-connect lock
};

// Bounds of the shut-down's waits.
constexpr DWORD kCheckThreadStopWaitMs = 30000;
constexpr DWORD kAsyncConnectStopWaitMs = 1000;

class CConnectorManagerImp final : public IChannelManager,
                                   public std::enable_shared_from_this<CConnectorManagerImp> {
 public:
  // A new connector of the class that reports to noticeCallback; NULL when
  // the class is not available.
  using ConnectorFactory = std::function<CConnector*(ConnectorClass, PFN_NotifyCallback)>;
  // Runs a speed test over `sites` (which it may keep while its probes
  // run) and copies the best site into `best`; an empty name: none found.
  // False when the run failed or was aborted.
  using BestSiteTest =
      std::function<bool(std::shared_ptr<const SiteInfo> sites, const ProxyInfo* proxy, intptr_t value,
                         HANDLE abortEvent, int networkId, int penalty, ConnectInfo& best)>;
  // The session-token check of a new connection; true when it passed.
  using SessionCheck = std::function<bool(CConnector* connector, ConnectorClass cls)>;

  // Makes the manager with its events, its check thread and, on the
  // calling thread, its sync window.
  static std::shared_ptr<CConnectorManagerImp> Create();
  ~CConnectorManagerImp();
  CConnectorManagerImp(const CConnectorManagerImp&) = delete;
  CConnectorManagerImp& operator=(const CConnectorManagerImp&) = delete;

  CConnector* CreateConnector(int serverType, const std::string& siteName, intptr_t value,
                              BOOL randomStart) override;
  void CreateConnectorAsync(int serverType, const std::string& siteName, PFN_ConnectAsyncCallback callback,
                            intptr_t value) override;
  CConnector* ConnectBestServer(int serverType, intptr_t value, int otherNetworkPenalty) override;
  int DestroyConnect(CConnector* connector) override;
  int SetStopEvent() override;
  int StartSpeedTest(int serverType, PFN_SpeedTestResultCallback callback, int* tagOut) override;
  int StopSpeedTest(int serverType) override;
  int AddNotifyCallback(PFN_NotifyCallback callback) override;
  int RemoveNotifyCallback(PFN_NotifyCallback callback) override;
  void AddLoadRanges(int serverType, const RangeItem* items, int count) override;
  void AddTimeRanges(int serverType, const RangeItem* items, int count) override;
  int LoadSites(const LoadSiteRecord* records, int count, const ProxyInfo* proxy, int serverType,
                int networkId) override;
  void SetSpeedTestTag(int tag) override;
  int TestConnect(const ProxyInfo* proxy) override;
  std::string& GetConnectorSiteName(std::string& out, CConnector* connector) override;
  std::string& GetConnectorLocalMac(std::string& out, CConnector* connector) override;
  int GetConnections(std::vector<ConnectionRow>& out) override;
  int GetSites(int serverType, std::vector<ConnectInfo>& out) override;
  void SetUserValue(int value) override;
  int GetUserValue() override;
  void ParseSiteTable(const std::string& text) override;
  std::string& GetConnectorLoginInfo(std::string& out, CConnector* connector) override;
  CConnector* K8Connect(int serverType, const std::string& account, const std::string& password,
                        IK8ConnectCallback* callback) override;
  void SetSpeedTestMode(const std::string& ignored, int mode) override;
  std::string& GetTypeSiteName(std::string& out, int serverType) override;
  void SetSpeedTestText(const std::string& text) override;
  void SetSpeedTestValue(const int* value) override;

  // Stops every connection, wait and thread, and closes the sync window.
  // Runs again harmlessly.
  void Shutdown();
  bool IsLiveConnector(CConnector* connector);
  // Connects a site of the type, falling over to the next site; NULL when none answered.
  CConnector* CreateConn(int serverType, const std::string& siteName, intptr_t value, int attempts,
                         bool randomStart);
  // The weights of the speed test's scoring of a type; false when it has none.
  bool GetRangeLists(int serverType, std::vector<RangeItem>& loadList, std::vector<RangeItem>& timeList);
  HWND GetSyncWindow() const { return m_hSyncWnd.load(); }

  // The notice callback every connector gets: queues the event for the check thread.
  static int NoticeCallback(ConnectNotify* notify);

  // Handler of WM_CONNECT_ASYNC_DONE on the sync window's thread.
  LRESULT OnConnectAsyncDone(ConnCreateParam* param, CConnector* connector);

  // Seams for the connector classes, the speed test and the session-token
  // check that plug in later, and for tests. Set before the first connect.
  void SetConnectorFactory(ConnectorFactory factory) { m_connectorFactory = std::move(factory); }
  void SetBestSiteTest(BestSiteTest test) { m_bestSiteTest = std::move(test); }
  void SetSessionCheck(SessionCheck check) { m_sessionCheck = std::move(check); }
  void SetRandomSeed(unsigned seed);
  void SetShutdownWaits(DWORD checkThreadMs, DWORD asyncConnectMs);

 private:
  struct NotifyEntry {
    uint64_t id;
    PFN_NotifyCallback callback;
  };
  struct RangeLists {
    std::vector<RangeItem> load;
    std::vector<RangeItem> time;
  };
  struct AsyncConnectJob {
    std::shared_ptr<CConnectorManagerImp> manager;
    std::shared_ptr<ConnCreateParam> param;
  };
  class BestServerScope;

  CConnectorManagerImp();
  void Start();
  bool Stopped() const;
  bool ShutdownStarted() const;
  CConnector* NewConnector(ConnectorClass cls, PFN_NotifyCallback notice);
  // A random site of the type for a random-start connect.
  bool PickRandomSite(int serverType, ConnectInfo& site);
  int NextRandom();
  // Adds a connected connector to the live list; false once the shut-down began.
  bool AddLive(CConnector* connector);
  void DeleteConnect(CConnector* connector);
  bool FindBestSite(int serverType, int group, intptr_t value, int penalty, std::string& siteName);
  void RememberSiteName(int serverType, const char* siteName);
  void QueueNotice(const ConnectNotify& notify);
  void RunCheckLoop();
  void Dispatch(ConnectNotify& notify);
  void StopCheckThread();
  void StopAsyncConnects();
  void CloseSyncWindow();

  static unsigned CheckThreadProc(void* param);
  static unsigned CreateConnProc(void* param);

  CSiteRegistry m_registry;
  std::vector<NotifyEntry> m_notifyCallbacks;
  uint64_t m_nNextNotifyId = 0;
  uint64_t m_nRunningNotifyId = 0;  // the callback the check thread is in, 0 none
  std::vector<CConnector*> m_liveList;
  CRITICAL_SECTION m_csLive;
  CRITICAL_SECTION m_csCallback;
  CRITICAL_SECTION m_csBestServer;
  CRITICAL_SECTION m_csAsyncConnect;
  CRITICAL_SECTION m_csSpeedTest;
  CRITICAL_SECTION m_csSiteName;
  CRITICAL_SECTION m_csNoticeQueue;
  std::unique_ptr<CWndSync> m_pSyncWnd;
  std::atomic<HWND> m_hSyncWnd{nullptr};
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hAbortEvent = nullptr;
  HANDLE m_hNoticeEvent = nullptr;
  // Set whenever the check thread is not inside a notify callback.
  HANDLE m_hCallbackIdle = nullptr;
  // Held by the asynchronous connect that runs: they run one at a time.
  HANDLE m_hAsyncRunToken = nullptr;
  int m_nBestServerCount = 0;
  HANDLE m_hBestServerEvent = nullptr;
  BOOL m_bCheckSession = FALSE;
  std::atomic<int> m_nSpeedTestTag{2};
  std::string m_strSpeedTestText;
  int m_nSpeedTestValue = 0;
  std::map<int, RangeLists> m_rangeLists;
  std::atomic<int> m_nUserValue{0};
  std::atomic<int> m_nSpeedTestMode{0};
  std::map<int, std::string> m_siteNames;
  std::vector<ConnectNotify> m_noticeQueue;
  HANDLE m_hCheckThread = nullptr;
  DWORD m_dwCheckThreadId = 0;
  std::map<ConnCreateParam*, std::shared_ptr<ConnCreateParam>> m_asyncConnects;
  std::recursive_mutex m_mxShutdown;
  std::mutex m_mxRandom;
  std::minstd_rand m_random;
  DWORD m_dwCheckThreadWait = kCheckThreadStopWaitMs;
  DWORD m_dwAsyncConnectWait = kAsyncConnectStopWaitMs;
  ConnectorFactory m_connectorFactory;
  BestSiteTest m_bestSiteTest;
  SessionCheck m_sessionCheck;
};
