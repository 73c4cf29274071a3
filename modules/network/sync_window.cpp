/*
 * Turns two kinds of posted message into calls on the manager, made on the window's own thread.
 * Each handler locks the weak pointer first, which keeps the manager alive for the length of the
 * call. A K8DataItem travels as a raw pointer in lParam, so whoever takes the message out of the
 * queue must pass it on or free it.
 */
#include "modules/network/sync_window.h"

#include "modules/network/connector_manager.h"
#include "modules/network/k8sdk_connector.h"

QX_BEGIN_MESSAGE_MAP(CWndSync, qx::CWnd)
QX_ON_MESSAGE(WM_CONNECT_ASYNC_DONE, &CWndSync::OnConnectAsyncDone)
QX_ON_MESSAGE(WM_K8SDK_DATA_ARRIVED, &CWndSync::OnK8DataArrived)
QX_END_MESSAGE_MAP()

CWndSync::CWndSync(std::weak_ptr<CConnectorManagerImp> manager)
    : m_manager(std::move(manager)), m_hDestroyed(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

BOOL CWndSync::CreateSyncWindow() {
  return CreateEx(WS_EX_TOOLWINDOW, nullptr, "synchronizeWnd", 0, 0, 0, 0, 0, nullptr, nullptr);
}

LRESULT CWndSync::OnConnectAsyncDone(WPARAM wParam, LPARAM lParam) {
  if (!wParam) return 1;
  std::shared_ptr<CConnectorManagerImp> manager = m_manager.lock();
  if (!manager) return 1;
  return manager->OnConnectAsyncDone(reinterpret_cast<ConnCreateParam*>(wParam),
                                     reinterpret_cast<CConnector*>(lParam));
}

LRESULT CWndSync::OnK8DataArrived(WPARAM, LPARAM lParam) {
  auto* item = reinterpret_cast<K8DataItem*>(lParam);
  if (!item) return 0;
  std::shared_ptr<CConnectorManagerImp> manager = m_manager.lock();
  // No manager is left to take the item over, so it is freed here.
  if (!manager) {
    CConnectorManagerImp::FreeK8DataItem(item);
    return 0;
  }
  return manager->OnK8DataArrived(item);
}

void CWndSync::OnClose() {
  MSG msg;
  // Runs before the base OnClose, while the window can still be asked for its messages; the filter
  // leaves other kinds queued.
  while (PeekMessageA(&msg, GetSafeHwnd(), WM_K8SDK_DATA_ARRIVED, WM_K8SDK_DATA_ARRIVED, PM_REMOVE)) {
    CConnectorManagerImp::FreeK8DataItem(reinterpret_cast<K8DataItem*>(msg.lParam));
  }
  qx::CWnd::OnClose();
}

void CWndSync::OnNcDestroy() {
  qx::CWnd::OnNcDestroy();
  // Set last, so a thread waiting on the event resumes after the base class has finished its part.
  SetEvent(m_hDestroyed.Get());
}
