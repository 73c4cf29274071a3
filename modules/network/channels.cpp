/*
 * Forwards each operation on a connection to its connector interface, but only after the current
 * manager has confirmed the connection as live. WithLive does that check and holds a reference for
 * the length of the call; the methods pass it a lambda that stores the result. A connection that
 * is not live yields the method's preset failure value. HTTP channels skip this path and go
 * straight to the HTTP manager's single instance.
 */
#include "modules/network/channels.h"

#include "libs/common/host_lookup.h"
#include "libs/interfaces/quote_config.h"
#include "modules/network/connector_manager.h"
#include "modules/network/http/win_http_manager.h"
#include "modules/network/k8sdk_channel.h"
#include "modules/network/k8sdk_connector.h"

namespace {

// The text of a connection that is no longer live.
constexpr int kDeadConnectorTextId = 10114;

}  // namespace

CChannelsImp::CChannelsImp(std::function<std::shared_ptr<CConnectorManagerImp>()> manager)
    : m_manager(std::move(manager)) {}

// The local shared_ptr keeps the manager alive until the call returns, even if the module replaces
// it meanwhile. The pointer is not used before AcquireLive accepts it, and Release gives back the
// reference taken there. The call runs before this returns, so lambdas may capture locals by
// reference.
bool CChannelsImp::WithLive(CConnector* connector, const std::function<void(CConnector*)>& call) {
  std::shared_ptr<CConnectorManagerImp> manager = m_manager ? m_manager() : nullptr;
  if (!manager || !manager->AcquireLive(connector)) return false;
  call(connector);
  connector->Release();
  return true;
}

int CChannelsImp::SendRcv(CConnector* connector, const void* request, int length, int timeoutMs, void** reply,
                          int* replyLength) {
  int result = -1;
  WithLive(connector, [&](CConnector* c) {
    result = ConnectorInterface(c)->SendRcv(request, length, timeoutMs, reply, replyLength);
  });
  return result;
}

int CChannelsImp::FreeBuffer(CConnector* connector, void* buffer) {
  // The 0 says only that the connection was live and the buffer was handed to it; on -1 the buffer
  // was not passed on.
  return WithLive(connector, [&](CConnector* c) { ConnectorInterface(c)->FreeBuffer(buffer); }) ? 0 : -1;
}

int CChannelsImp::AsyncSend(CConnector* connector, const void* request, int length, int timeoutMs) {
  int result = -1;
  WithLive(connector,
           [&](CConnector* c) { result = ConnectorInterface(c)->AsyncSend(request, length, timeoutMs); });
  return result;
}

int CChannelsImp::AddRecvCallback(CConnector* connector, PFN_RecvCallback callback) {
  int result = -1;
  WithLive(connector, [&](CConnector* c) { result = ConnectorInterface(c)->AddRecvCallback(callback); });
  return result;
}

int CChannelsImp::RemoveRecvCallback(CConnector* connector, PFN_RecvCallback callback) {
  int result = -1;
  WithLive(connector, [&](CConnector* c) { result = ConnectorInterface(c)->RemoveRecvCallback(callback); });
  return result;
}

std::string& CChannelsImp::GetLastErrorText(CConnector* connector, std::string& out) {
  if (WithLive(connector, [&](CConnector* c) { ConnectorInterface(c)->GetLastErrorText(out); })) return out;
  // Cleared first, so a dead connection without a config or text table gives an empty text, not
  // the caller's old one.
  out.clear();
  IQuoteConfig* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  ITextTable* texts = config ? config->GetTextTable() : nullptr;
  if (texts) {
    char buffer[512] = {};
    texts->GetText(kDeadConnectorTextId, buffer, sizeof buffer, "system");
    // Ends the text within the buffer even if GetText filled all 512 bytes, so at most 511
    // characters are copied.
    buffer[sizeof buffer - 1] = '\0';
    out = buffer;
  }
  return out;
}

int CChannelsImp::GetNextRequestId(CConnector* connector) {
  int result = -1;
  WithLive(connector, [&](CConnector* c) { result = ConnectorInterface(c)->GetNextRequestId(); });
  return result;
}

bool CChannelsImp::Login(CConnector* connector, const std::string& account, const std::string& password) {
  bool result = false;
  WithLive(connector, [&](CConnector* c) { result = ConnectorInterface(c)->Login(account, password); });
  return result;
}

IK8SDKChannel* CChannelsImp::GetK8Channel(int serverType) {
  std::shared_ptr<CConnectorManagerImp> manager = m_manager ? m_manager() : nullptr;
  // This pointer is only a candidate: CreateK8Channel checks it against the live list again before
  // using it.
  CConnector* connector = manager ? manager->GetK8Connector(serverType) : nullptr;
  return connector ? CreateK8Channel(connector) : nullptr;
}

IK8SDKChannel* CChannelsImp::CreateK8Channel(CConnector* connector) {
  IK8SDKChannel* channel = nullptr;
  WithLive(connector, [&](CConnector* c) {
    // A live connector of another kind fails the cast, so the caller gets null, as it does for a
    // dead connection or a failed allocation.
    if (auto* k8 = dynamic_cast<CK8SDKConnector*>(ConnectorInterface(c))) {
      channel = new (std::nothrow) CK8SDKChannel(k8);
    }
  });
  return channel;
}

IHttpChannels* CChannelsImp::CreateHttpChannels() {
  // The caller ends the object with Release, which deletes it; its destructor is private, so a
  // plain delete does not compile.
  return new (std::nothrow) CHttpChannels;
}

bool CHttpChannels::Execute(IHttpMessage* message, int type) {
  return CWinHttpManager::Instance().Execute(message, type);
}

IHttpMessage* CHttpChannels::CreateMessage(int requestKind, int serverId) {
  return CWinHttpManager::Instance().CreateMessage(requestKind, serverId);
}
