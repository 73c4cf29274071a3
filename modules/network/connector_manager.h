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
//
// The manager composes one part per job, each with its own locks, and
// forwards its interface to them: CConnectionNotices (notify callbacks,
// the notice queue, the check thread), CConnects (connects, the
// session-token check, asynchronous connects), CBestSiteChoice (best-site
// choice, the site each type chose), CHeartbeats, CSiteRegistry (the site
// table), CSpeedTests, CLiveConnections (the live connections and the
// quote-SDK connector of each type) and CQuoteSdkConnections.
//
// Lock order: m_mxShutdown (held through a shut-down), then the live
// connections' lock, then the site registry's lock. Every other lock is a
// leaf, and no lock is held while a callback of the host or a connect runs,
// nor while a heartbeat starts or stops. The ranked locks, checked in
// builds without NDEBUG (one may be entered while holding another only
// when its rank is higher): notify callbacks 101, live connections 102,
// best-server count 103, asynchronous connects 104, speed tests 105,
// chosen site names 106, notice queue 107, heartbeats 108. The registry's
// lock and the random generator's mutex are unranked.
//
// Every live connection except the quote SDK's has a heartbeat, started
// before the connection is handed out and stopped when it is deleted: the
// heartbeat is asked to stop, the connector destroyed (which ends a reply
// wait of the heartbeat at once), then the heartbeat's thread waited for.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/channel_manager.h"
#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/best_site.h"
#include "modules/network/connection_notices.h"
#include "modules/network/connector.h"
#include "modules/network/connects.h"
#include "modules/network/heartbeats.h"
#include "modules/network/live_connections.h"
#include "modules/network/quote_sdk_connections.h"
#include "modules/network/server_types.h"
#include "modules/network/site_registry.h"
#include "modules/network/speed_tests.h"
#include "modules/network/stop_signals.h"

class CWndSync;
class CConnectorManagerImp;
class CK8SDKConnector;
struct K8DataItem;

// Message of the sync window: quote-SDK data for a subscriber (wParam 1 a
// push, 0 a reply or snapshot; lParam the K8DataItem).
constexpr UINT WM_K8SDK_DATA_ARRIVED = WM_USER + 2;

// Bounds of the shut-down's waits.
constexpr DWORD kCheckThreadStopWaitMs = 30000;
constexpr DWORD kSyncWindowCloseWaitMs = 1000;

class CConnectorManagerImp final : public IChannelManager,
                                   public std::enable_shared_from_this<CConnectorManagerImp> {
 public:
  // A new connector of the class that reports to noticeCallback; NULL when
  // the class is not available.
  using ConnectorFactory = std::function<CConnector*(ConnectorClass, PFN_NotifyCallback)>;
  // The same, for connectors that call back into their manager (which
  // outlives every connector it makes).
  using ManagedConnectorFactory = CConnects::ManagedConnectorFactory;
  // Runs a speed test over `sites` (which it may keep while its probes
  // run) and copies the best site into `best`; an empty name: none found.
  // False when the run failed or was aborted.
  using BestSiteTest = CBestSiteChoice::BestSiteTest;
  // Replaces the session-token check of a new connection (by default the
  // connector's CheckSessionToken); true when it passed. A check that waits
  // ends its wait when StopEvent or AbortEvent is set.
  using SessionCheck = CConnects::SessionCheck;
  // Called with a connection once it is connected and checked, before it
  // is handed out (a heartbeat starts), and when it is deleted, before it
  // is closed (its heartbeat stops). Every connection that got the first
  // call gets the second.
  struct ConnectionHooks {
    std::function<void(CConnector* connector)> connected;
    std::function<void(CConnector* connector)> deleting;
  };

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
  // The thread of a connection's heartbeat, 0 when it has none (for tests
  // that drive the clock).
  DWORD GetHeartbeatThreadId(CConnector* connector);

  // Takes a live connector with a reference of the caller's; false when it
  // is not live.
  bool AcquireLive(CConnector* connector);
  // The quote-SDK connector of the type (borrowed), NULL when none.
  CConnector* GetK8Connector(int serverType);
  // On an SDK thread: posts a copy of the item, holding a reference to its
  // message, to the sync window.
  void OnK8SDKDataArrived(const K8DataItem& item);
  // Handler of WM_K8SDK_DATA_ARRIVED on the sync window's thread: delivers
  // the item through its connector, then frees it.
  LRESULT OnK8DataArrived(K8DataItem* item);
  // Frees an item that will not be delivered.
  static void FreeK8DataItem(K8DataItem* item);

  // The notice callback every connector gets: queues the event for the check thread.
  static int NoticeCallback(ConnectNotify* notify);

  // Handler of WM_CONNECT_ASYNC_DONE on the sync window's thread.
  LRESULT OnConnectAsyncDone(ConnCreateParam* param, CConnector* connector);

  // Seams for the connector classes, the speed test and the session-token
  // check that plug in later, and for tests. Set before the first connect.
  void SetConnectorFactory(ConnectorFactory factory);
  void SetConnectorFactory(ManagedConnectorFactory factory) { m_connects.SetFactory(std::move(factory)); }
  void SetBestSiteTest(BestSiteTest test) { m_bestSite.SetTest(std::move(test)); }
  void SetSessionCheck(SessionCheck check) { m_connects.SetSessionCheck(std::move(check)); }
  void SetConnectionHooks(ConnectionHooks hooks) { m_connectionHooks = std::move(hooks); }
  void SetRandomSeed(unsigned seed);
  // The probe's request time-out and the first-result wait of the speed
  // tests made from now on (tests shorten them).
  void SetSpeedTestWaits(int probeTimeoutMs, DWORD firstResultWaitMs);
  void SetShutdownWaits(DWORD checkThreadMs, DWORD asyncConnectMs);

  // Manual-reset, never reset: the stop event is set when the shut-down
  // begins, the abort event by SetStopEvent and by the shut-down. Waits on
  // behalf of a connect (the session-token check) end on either.
  HANDLE StopEvent() const { return m_signals.StopEvent(); }
  HANDLE AbortEvent() const { return m_signals.AbortEvent(); }
  // What the speed tests made from now on get (SetSpeedTestText, SetSpeedTestValue).
  std::string GetSpeedTestText();
  int GetSpeedTestValue();

 private:
  friend class CConnects;

  CConnectorManagerImp();
  void Start();
  bool Stopped() const;
  bool ShutdownStarted() const;
  // The synchronous connect of a quote-SDK type.
  CConnector* CreateK8Conn(int serverType);
  // Adds a connected connector to the live list; false once the shut-down began.
  bool AddLive(CConnector* connector);
  void DeleteConnect(CConnector* connector);
  // Hands out a connection that is connected and checked: the connected
  // hook, its heartbeat, the live list. False (the connection deleted) once
  // the shut-down began.
  bool HandOut(CConnector* connector, int serverType);
  void CloseSyncWindow();

  CStopSignals m_signals;
  CSiteRegistry m_registry;
  // The notify callbacks, the notice queue and the check thread (ranks 101, 107).
  CConnectionNotices m_notices{m_signals};
  // The live connections and the quote-SDK connector of each type (rank 102).
  CLiveConnections m_live{m_signals};
  // The quote SDK's connects and data delivery (no lock of its own).
  CQuoteSdkConnections m_quoteSdk{*this, m_live};
  // The live connections' heartbeats (rank 108).
  CHeartbeats m_heartbeats;
  // The speed tests, their settings and weights (rank 105).
  CSpeedTests m_speedTests{m_signals};
  // The best-server connects' site choice and the site each type chose (ranks 103, 106).
  CBestSiteChoice m_bestSite{m_signals, m_registry, m_speedTests};
  // Connects, the session-token check and the asynchronous connects (rank 104).
  CConnects m_connects{*this, m_signals, m_registry, m_speedTests, m_bestSite};

  // Made and closed on the thread that created the manager.
  std::unique_ptr<CWndSync> m_pSyncWnd;
  std::atomic<HWND> m_hSyncWnd{nullptr};
  std::atomic<int> m_nUserValue{0};
  std::recursive_mutex m_mxShutdown;
  DWORD m_dwCheckThreadWait = kCheckThreadStopWaitMs;
  DWORD m_dwAsyncConnectWait = kAsyncConnectStopWaitMs;
  // Seams, set before the first connect.
  ConnectionHooks m_connectionHooks;
};
