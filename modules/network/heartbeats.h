#pragma once
// The heartbeats of the live connections, one per connection (the quote
// SDK's have none): started before the connection is handed out, taken out
// and asked to stop when it is deleted.

#include <map>
#include <memory>

#include "libs/interfaces/net_records.h"
#include "libs/platform/sync.h"
#include "modules/network/heartbeat.h"

class CConnector;

class CHeartbeats {
 public:
  CHeartbeats() = default;
  CHeartbeats(const CHeartbeats&) = delete;
  CHeartbeats& operator=(const CHeartbeats&) = delete;

  // Starts the connection's heartbeat, reporting to `notice`; one that
  // cannot start is logged and the connection goes without.
  void Start(CConnector* connector, PFN_NotifyCallback notice);
  // Takes the connection's heartbeat out, asked to stop but not waited for
  // (the caller destroys the connection, then calls Stop); NULL when it has none.
  std::unique_ptr<CHeartBeat> TakeForStop(CConnector* connector);
  // The thread of the connection's heartbeat, 0 when it has none.
  DWORD ThreadId(CConnector* connector);

 private:
  // Lock order: a leaf, never held while a heartbeat starts or stops; the
  // last of the manager's ranks.
  qx::CriticalSection m_csHeartbeat{108, "manager.heartbeat"};
  std::map<CConnector*, std::unique_ptr<CHeartBeat>> m_heartbeats;  // (m_csHeartbeat)
};
