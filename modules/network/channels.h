#pragma once
// The service object "Channels" (IChannels): operations on the connections
// the connection manager handed out, quote-SDK channels, and HTTP requests
// (IHttpChannels over the module's HTTP manager). Every call on a
// connection first takes it from the manager's live list with a reference
// of its own, so a connection destroyed meanwhile is never touched.

#include <functional>
#include <memory>

#include "libs/interfaces/channel_manager.h"

class CConnectorManagerImp;

class CChannelsImp final : public IChannels {
 public:
  // `manager` answers the module's current connection manager (NULL when none).
  explicit CChannelsImp(std::function<std::shared_ptr<CConnectorManagerImp>()> manager);

  int SendRcv(CConnector* connector, const void* request, int length, int timeoutMs, void** reply,
              int* replyLength) override;
  int FreeBuffer(CConnector* connector, void* buffer) override;
  int AsyncSend(CConnector* connector, const void* request, int length, int timeoutMs) override;
  int AddRecvCallback(CConnector* connector, PFN_RecvCallback callback) override;
  int RemoveRecvCallback(CConnector* connector, PFN_RecvCallback callback) override;
  std::string& GetLastErrorText(CConnector* connector, std::string& out) override;
  int GetNextRequestId(CConnector* connector) override;
  bool Login(CConnector* connector, const std::string& account, const std::string& password) override;
  IK8SDKChannel* GetK8Channel(int serverType) override;
  IK8SDKChannel* CreateK8Channel(CConnector* connector) override;
  IHttpChannels* CreateHttpChannels() override;

 private:
  // Runs `call` on the connector when it is live (with a reference held);
  // false when it is not.
  bool WithLive(CConnector* connector, const std::function<void(CConnector*)>& call);

  std::function<std::shared_ptr<CConnectorManagerImp>()> m_manager;
};

class CHttpChannels final : public IHttpChannels {
 public:
  bool Execute(IHttpMessage* message, int type) override;
  IHttpMessage* CreateMessage(int requestKind, int serverId) override;
  void Release() override { delete this; }

 private:
  ~CHttpChannels() = default;
};
