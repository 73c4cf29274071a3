#pragma once
// The manager's connects: a site of the type after another until one
// answers (a named site gets one attempt, a random start picks among the
// sites not yet tried), the session-token check of a new connection, and
// asynchronous connects, which run one at a time on their own threads and
// report on the sync window's thread. A connection that is connected and
// checked goes to the manager, which hands it out.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "libs/interfaces/channel_manager.h"
#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/best_site.h"
#include "modules/network/site_registry.h"
#include "modules/network/speed_tests.h"
#include "modules/network/stop_signals.h"

class CConnector;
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
  qx::UniqueHandle hThread;  // (CConnects' m_csAsyncConnect)
};

// How long the shut-down waits for each asynchronous connect.
constexpr DWORD kAsyncConnectStopWaitMs = 1000;

class CConnects {
 public:
  // A new connector of the class that reports to noticeCallback (for
  // connectors that call back into their manager, which outlives every
  // connector it makes); NULL when the class is not available.
  using ManagedConnectorFactory =
      std::function<CConnector*(ConnectorClass, PFN_NotifyCallback, CConnectorManagerImp& manager)>;
  // Replaces the session-token check of a new connection; true when it passed.
  using SessionCheck = std::function<bool(CConnector* connector, ConnectorClass cls)>;

  // The arguments outlive this object. Reads whether new connections get
  // the session-token check from the host's configuration.
  CConnects(CConnectorManagerImp& manager, const CStopSignals& signals, CSiteRegistry& registry,
            CSpeedTests& speedTests, CBestSiteChoice& bestSite);
  CConnects(const CConnects&) = delete;
  CConnects& operator=(const CConnects&) = delete;

  // Seams, set before the first connect.
  void SetFactory(ManagedConnectorFactory factory) { m_factory = std::move(factory); }
  void SetSessionCheck(SessionCheck check) { m_sessionCheck = std::move(check); }
  void SetRandomSeed(unsigned seed);

  CConnector* NewConnector(ConnectorClass cls, PFN_NotifyCallback notice);
  // Connects a site of the type, falling over to the next site, and has the
  // manager hand the connection out; NULL when none answered.
  CConnector* Connect(int serverType, const std::string& siteName, intptr_t value, int attempts,
                      bool randomStart);
  // Starts an asynchronous connect whose result reaches `callback` on the
  // sync window's thread (nothing once the shut-down began).
  void StartAsync(int serverType, const std::string& siteName, PFN_ConnectAsyncCallback callback,
                  intptr_t value);
  // On the sync window's thread: reports an asynchronous connect's result.
  LRESULT OnAsyncDone(ConnCreateParam* param, CConnector* connector);
  // Lets go of every asynchronous connect, waiting up to `waitMs` for each
  // thread; the shut-down's.
  void StopAsync(DWORD waitMs);

 private:
  struct AsyncConnectJob {
    std::shared_ptr<CConnectorManagerImp> manager;  // kept alive while the thread runs
    CConnects* connects;
    std::shared_ptr<ConnCreateParam> param;
  };

  // A random site of the type for a random-start connect.
  bool PickRandomSite(int serverType, ConnectInfo& site);
  int NextRandom();
  static unsigned CreateConnProc(void* param);

  CConnectorManagerImp& m_manager;
  const CStopSignals& m_signals;
  CSiteRegistry& m_registry;
  CSpeedTests& m_speedTests;
  CBestSiteChoice& m_bestSite;
  BOOL m_bCheckSession = FALSE;  // read once at construction
  ManagedConnectorFactory m_factory;
  SessionCheck m_sessionCheck;
  // Lock order: the two are never held together, nor while a connect runs;
  // the async-connect lock ranks 104 among the manager's, the random
  // generator's mutex is unranked.
  qx::CriticalSection m_csAsyncConnect{104, "manager.asyncConnect"};
  std::map<ConnCreateParam*, std::shared_ptr<ConnCreateParam>> m_asyncConnects;  // (m_csAsyncConnect)
  std::mutex m_mxRandom;
  std::minstd_rand m_random;  // (m_mxRandom)
  // Held by the asynchronous connect that runs: they run one at a time.
  qx::UniqueHandle m_hAsyncRunToken;
};
