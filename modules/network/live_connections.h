#pragma once
// The manager's live connections, the ones it handed out and deletes at
// the latest in its shut-down, and the quote-SDK connector of each server
// type. A quote-SDK connector is made and entered in the live list under
// one lock, so the two tables change together.

#include <functional>
#include <map>
#include <vector>

#include "libs/platform/sync.h"
#include "modules/network/stop_signals.h"

class CConnector;
class CK8SDKConnector;

class CLiveConnections {
 public:
  // `signals` outlives this object.
  explicit CLiveConnections(const CStopSignals& signals) : m_signals(signals) {}
  CLiveConnections(const CLiveConnections&) = delete;
  CLiveConnections& operator=(const CLiveConnections&) = delete;

  // Adds a connected connector (once); false once the shut-down began.
  bool Add(CConnector* connector);
  // False when it was not live.
  bool Remove(CConnector* connector);
  bool Contains(CConnector* connector);
  // Takes a reference of the caller's to a live connector; false when it is not live.
  bool Acquire(CConnector* connector);
  // Removes and returns the first live connector; NULL when none is left.
  CConnector* TakeFirst();
  // Calls `visit` under the lock with the connector when it is live, or
  // with each live connector; `visit` may take only locks ranked above 102
  // and unranked ones.
  void VisitIfLive(CConnector* connector, const std::function<void(CConnector*)>& visit);
  void VisitAll(const std::function<void(CConnector*)>& visit);

  // The type's quote-SDK connector, made by `make` when there is none and
  // entered in the live list when `addLive`, with a reference of the
  // caller's; NULL once the shut-down began.
  CK8SDKConnector* GetOrMakeSdk(int serverType, bool addLive, const std::function<CK8SDKConnector*()>& make);
  // The type's quote-SDK connector (borrowed), NULL when none.
  CK8SDKConnector* FindSdk(int serverType);
  // The same with a reference of the caller's.
  CK8SDKConnector* AcquireSdk(int serverType);
  // Drops the connector from the quote-SDK table.
  void ForgetSdk(CConnector* connector);
  // Empties the quote-SDK table, returning what it held.
  std::map<int, CK8SDKConnector*> TakeSdkConnectors();

 private:
  const CStopSignals& m_signals;
  // Lock order: taken after the owner's shut-down mutex; while it is held
  // only the site registry's lock (unranked) and connectors' own locks are
  // taken. No callback of the host, connect or heartbeat runs under it.
  qx::CriticalSection m_csLive{102, "manager.live"};
  std::vector<CConnector*> m_liveList;             // (m_csLive)
  std::map<int, CK8SDKConnector*> m_k8Connectors;  // the quote-SDK connector of a type (m_csLive)
};
