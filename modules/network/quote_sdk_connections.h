#pragma once
// The quote SDK's connections: one connector per server type, connected
// synchronously by a connect of the type or asynchronously by a login, and
// the data the SDK hands its connectors on its own threads, which reaches
// the subscribers on the sync window's thread. The connectors themselves
// are kept with the live connections (under their lock).

#include <string>

#include "libs/platform/types.h"
#include "modules/network/live_connections.h"

class CConnector;
class CConnectorManagerImp;
class IK8ConnectCallback;
struct K8DataItem;

class CQuoteSdkConnections {
 public:
  // The arguments outlive this object; `manager` is the connectors' owner.
  CQuoteSdkConnections(CConnectorManagerImp& manager, CLiveConnections& live)
      : m_manager(manager), m_live(live) {}
  CQuoteSdkConnections(const CQuoteSdkConnections&) = delete;
  CQuoteSdkConnections& operator=(const CQuoteSdkConnections&) = delete;

  // The synchronous connect of the type; the live connector, or NULL.
  CConnector* Connect(int serverType);
  // Starts the type's login (its connector becomes live at once); NULL when
  // it could not start.
  CConnector* Login(int serverType, const std::string& account, const std::string& password,
                    IK8ConnectCallback* callback);
  // On an SDK thread: posts a copy of the item, holding a reference to its
  // message, to `window`.
  void Post(HWND window, const K8DataItem& item);
  // On the window's thread: delivers the item through its type's connector, then frees it.
  LRESULT Deliver(K8DataItem* item);
  // Frees an item that will not be delivered.
  static void FreeItem(K8DataItem* item);

 private:
  CK8SDKConnector* GetOrMake(int serverType, bool addLive);

  // No lock of its own: the connectors' table is the live connections'.
  CConnectorManagerImp& m_manager;
  CLiveConnections& m_live;
};
