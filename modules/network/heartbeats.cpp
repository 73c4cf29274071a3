/*
 * Maps each connector to its running heartbeat, with the lock held for map access but not for
 * thread work. Start launches the thread before inserting it, and TakeForStop removes the entry
 * before signalling it. The caller then owns the heartbeat, whose destructor waits for the thread.
 */
#include "modules/network/heartbeats.h"

#include "libs/common/module_logger.h"
#include "modules/network/connector.h"

void CHeartbeats::Start(CConnector* connector, PFN_NotifyCallback notice) {
  auto heartbeat = std::make_unique<CHeartBeat>();
  if (!heartbeat->Start(connector, notice)) {
    QXLOG(LOG_LEVEL_ERROR, "启动心跳失败！handle=%p, type=%d", static_cast<void*>(connector),
          connector->GetServerType());
    return;
  }
  qx::CsLock lock(m_csHeartbeat);
  m_heartbeats[connector] = std::move(heartbeat);
}

std::unique_ptr<CHeartBeat> CHeartbeats::TakeForStop(CConnector* connector) {
  std::unique_ptr<CHeartBeat> heartbeat;
  {
    qx::CsLock lock(m_csHeartbeat);
    auto it = m_heartbeats.find(connector);
    if (it != m_heartbeats.end()) {
      heartbeat = std::move(it->second);
      m_heartbeats.erase(it);
    }
  }
  // The connector must still be alive here, as its type is read for the log.
  if (heartbeat) {
    heartbeat->RequestStop();
    QXLOG(LOG_LEVEL_INFO, "停止心跳！handle=%p, type=%d", static_cast<void*>(connector),
          connector->GetServerType());
  }
  return heartbeat;
}

DWORD CHeartbeats::ThreadId(CConnector* connector) {
  qx::CsLock lock(m_csHeartbeat);
  auto it = m_heartbeats.find(connector);
  return it == m_heartbeats.end() ? 0 : it->second->ThreadId();
}
