#pragma once
// A connection of the network engine "Corvel.dll", as other modules call it.
// The connection manager (IChannelManager) hands connections out as
// CConnector*, the engine's own class; ConnectorInterface gives the
// operations of one. A connection is destroyed only through
// IChannelManager::DestroyConnect, never by its caller.
//
// Slots in order: the destructor (protected), then SendRcv ... Login.
// Buffers: a reply that SendRcv returns belongs to the caller, who frees it
// with FreeBuffer of the same connection. Records returned by pointer
// (GetSiteRecord) live as long as the connection.

#include <cstdint>
#include <string>

#include "libs/interfaces/net_records.h"

class IConnector {
 public:
  // Synchronous request: 0 and a reply buffer (freed with FreeBuffer), or -1.
  virtual int SendRcv(const void* request, int length, int timeoutMs, void** reply, int* replyLength) = 0;
  // Queues a request whose reply goes to the receive callbacks; timeoutMs -1: none. 0 or -1.
  virtual int AsyncSend(const void* request, int length, int timeoutMs) = 0;
  virtual void FreeBuffer(void* buffer) = 0;
  // The receive callbacks get every packet that no synchronous request waits
  // for, on the connection's callback thread. Each returns 0.
  virtual int AddRecvCallback(PFN_RecvCallback callback) = 0;
  virtual int RemoveRecvCallback(PFN_RecvCallback callback) = 0;
  virtual int ClearRecvCallbacks() = 0;
  virtual std::string& GetLastErrorText(std::string& out) = 0;
  virtual int GetServerType() = 0;
  virtual void SetServerType(int serverType) = 0;
  // Copies the site and proxy records (proxy NULL: direct) and connects; nonzero when connected.
  virtual int Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy, intptr_t connectArg) = 0;
  virtual void CloseConn() = 0;
  virtual int Connect(intptr_t connectArg) = 0;
  // 1, 2, ... through the negative numbers to -2, then 1 again: never 0 or -1.
  virtual int GetNextRequestId() = 0;
  virtual int GetSessionValue() = 0;
  virtual ConnectInfo* GetSiteRecord() = 0;
  // 1 when the proxy answered its handshake, else 0.
  virtual int TestProxy(const ProxyInfo* proxy) = 0;
  virtual std::string& GetSiteName(std::string& out) = 0;
  virtual std::string& GetLocalMac(std::string& out) = 0;
  virtual std::string& GetLoginText(std::string& out) = 0;
  virtual bool Login(const std::string& account, const std::string& password) = 0;

 protected:
  virtual ~IConnector() = default;
};

// The interface of a connection the manager handed out. CConnector derives
// from IConnector alone, so the two share the object's address.
inline IConnector* ConnectorInterface(CConnector* connector) {
  return reinterpret_cast<IConnector*>(connector);
}
