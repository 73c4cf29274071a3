/*
 * Opens quote SDK connectors by server type and carries SDK data over to a window's thread.
 * Connect and Login drop the reference they took before returning, so the pointer they hand out
 * relies on the live table. Post gives each copied item its own message reference, and Deliver or
 * FreeItem ends that copy.
 */
#include "modules/network/quote_sdk_connections.h"

#include "libs/common/module_logger.h"
#include "libs/platform/message.h"
#include "libs/platform/window.h"
#include "modules/network/connector_manager.h"
#include "modules/network/k8sdk_connector.h"

CK8SDKConnector* CQuoteSdkConnections::GetOrMake(int serverType, bool addLive) {
  return m_live.GetOrMakeSdk(serverType, addLive, [this] { return new CK8SDKConnector(m_manager); });
}

CConnector* CQuoteSdkConnections::Connect(int serverType) {
  CK8SDKConnector* connector = GetOrMake(serverType, false);
  if (!connector) return nullptr;
  const bool connected = connector->CreateConnector(serverType) && connector->Connect(0);
  if (connected) QXLOG(LOG_LEVEL_INFO, "创建类型为[%d]的K8SDK连接会话成功", serverType);
  // Added only once connected, so a failed connect puts nothing into the live table here.
  const bool live = connected && m_live.Add(connector);
  connector->Release();
  return live ? connector : nullptr;
}

CConnector* CQuoteSdkConnections::Login(int serverType, const std::string& account,
                                        const std::string& password, IK8ConnectCallback* callback) {
  CK8SDKConnector* connector = GetOrMake(serverType, true);
  if (!connector) return nullptr;
  // An earlier connection of the type is closed first. The account is stored under the connector's
  // id before the login starts.
  connector->CloseConn();
  const bool started =
      connector->CreateConnector(serverType) &&
      CK8SDKManager::GetInstance().SetLoginAccount(connector->ConnectId(), account, password) &&
      connector->AsyncConnect(callback);
  connector->Release();
  return started ? connector : nullptr;
}

void CQuoteSdkConnections::Post(HWND window, const K8DataItem& item) {
  if (!window || !IsWindow(window) || !item.pMessage) return;
  auto* copy = new K8DataItem(item);
  copy->pMessage->AddRef();
  // Logged before the post, because the window's thread may free the copy as soon as it is posted.
  QXLOG(LOG_LEVEL_DEBUG, "同步数据信息到主线程 nID=%d  pItem=0x%p nReqID=%d funcID=%d", item.nConnectId,
        static_cast<void*>(copy), item.nRequestId, item.nFunctionId);
  const WPARAM push = item.kind == K8DataKind::Push ? 1 : 0;
  if (!PostMessageA(window, WM_K8SDK_DATA_ARRIVED, push, reinterpret_cast<LPARAM>(copy))) FreeItem(copy);
}

void CQuoteSdkConnections::FreeItem(K8DataItem* item) {
  if (!item) return;
  if (item->pMessage) item->pMessage->Release();
  delete item;
}

LRESULT CQuoteSdkConnections::Deliver(K8DataItem* item) {
  if (CK8SDKConnector* connector = m_live.AcquireSdk(item->nServerType)) {
    connector->DeliverItem(*item);
    connector->Release();
  }
  // Freed even when the type has no live connector, since the posted copy has no other owner.
  FreeItem(item);
  return 0;
}
