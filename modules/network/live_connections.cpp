/*
 * Keeps raw connector pointers in a live list and in a table by server type, with one lock around
 * each operation. Entering a connector in either takes no reference; Acquire, AcquireSdk and
 * GetOrMakeSdk add one that the caller has to release. The shut-down test is made under the same
 * lock as the insertion, so while it reports true nothing new gets in and a loop over TakeFirst
 * comes to an end. The list and the table are emptied separately: Remove does not touch the table,
 * nor ForgetSdk the list.
 */
#include "modules/network/live_connections.h"

#include <algorithm>

#include "modules/network/k8sdk_connector.h"

bool CLiveConnections::Add(CConnector* connector) {
  qx::CsLock lock(m_csLive);
  if (m_signals.ShutdownStarted()) return false;
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) == m_liveList.end()) {
    m_liveList.push_back(connector);
  }
  return true;
}

bool CLiveConnections::Remove(CConnector* connector) {
  qx::CsLock lock(m_csLive);
  auto it = std::find(m_liveList.begin(), m_liveList.end(), connector);
  if (it == m_liveList.end()) return false;
  m_liveList.erase(it);
  return true;
}

bool CLiveConnections::Contains(CConnector* connector) {
  qx::CsLock lock(m_csLive);
  return std::find(m_liveList.begin(), m_liveList.end(), connector) != m_liveList.end();
}

// Finding and AddRef happen under one lock; with Contains followed by AddRef, another thread could
// remove the connector in between. The pointer is only compared until it is found, so a stale one
// is not dereferenced.
bool CLiveConnections::Acquire(CConnector* connector) {
  qx::CsLock lock(m_csLive);
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) == m_liveList.end()) return false;
  connector->AddRef();
  return true;
}

// Hands out one connector at a time, so the caller can work on it with the lock released.
CConnector* CLiveConnections::TakeFirst() {
  qx::CsLock lock(m_csLive);
  if (m_liveList.empty()) return nullptr;
  CConnector* connector = m_liveList.front();
  m_liveList.erase(m_liveList.begin());
  return connector;
}

void CLiveConnections::VisitIfLive(CConnector* connector, const std::function<void(CConnector*)>& visit) {
  qx::CsLock lock(m_csLive);
  if (std::find(m_liveList.begin(), m_liveList.end(), connector) != m_liveList.end()) visit(connector);
}

void CLiveConnections::VisitAll(const std::function<void(CConnector*)>& visit) {
  qx::CsLock lock(m_csLive);
  // The callback must not add or remove connectors, since changing the vector would invalidate
  // this loop's iterators.
  for (CConnector* connector : m_liveList) visit(connector);
}

CK8SDKConnector* CLiveConnections::GetOrMakeSdk(int serverType, bool addLive,
                                                const std::function<CK8SDKConnector*()>& make) {
  qx::CsLock lock(m_csLive);
  if (m_signals.ShutdownStarted()) return nullptr;
  // Refers to the table's own slot, which is created as null for a new type, so the assignment
  // below fills the table. Because make runs under the lock, two threads cannot each make a
  // connector for one type.
  CK8SDKConnector*& connector = m_k8Connectors[serverType];
  if (!connector) connector = make();
  if (addLive && std::find(m_liveList.begin(), m_liveList.end(), connector) == m_liveList.end()) {
    m_liveList.push_back(connector);
  }
  // The caller's reference: a shut-down may delete the connector meanwhile.
  connector->AddRef();
  return connector;
}

CK8SDKConnector* CLiveConnections::FindSdk(int serverType) {
  qx::CsLock lock(m_csLive);
  auto it = m_k8Connectors.find(serverType);
  return it == m_k8Connectors.end() ? nullptr : it->second;
}

CK8SDKConnector* CLiveConnections::AcquireSdk(int serverType) {
  qx::CsLock lock(m_csLive);
  auto it = m_k8Connectors.find(serverType);
  if (it == m_k8Connectors.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

void CLiveConnections::ForgetSdk(CConnector* connector) {
  qx::CsLock lock(m_csLive);
  for (auto it = m_k8Connectors.begin(); it != m_k8Connectors.end(); ++it) {
    if (it->second == connector) {
      m_k8Connectors.erase(it);
      return;
    }
  }
}

std::map<int, CK8SDKConnector*> CLiveConnections::TakeSdkConnectors() {
  std::map<int, CK8SDKConnector*> taken;
  qx::CsLock lock(m_csLive);
  taken.swap(m_k8Connectors);
  return taken;
}
