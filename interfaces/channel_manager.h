#pragma once
// The network engine's connection manager, offered as the service object
// "ChannelManager" of "Corvel.dll". Connectors it hands out are opaque to
// the host: they are passed back to the manager (and to the channel facade)
// and destroyed with IChannelManager::DestroyConnect.

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/net_records.h"
#include "platform/types.h"

struct SpeedTestResult;
class IK8ConnectCallback;

// Result of an asynchronous connect, called on the thread that created the
// manager (the host's UI thread): the server type and the new connection, or
// NULL when no site could be connected. The result is not used.
using PFN_ConnectAsyncCallback = int (*)(int serverType, CConnector* connector);
// One result of a speed test started with IChannelManager::StartSpeedTest;
// the record is valid only during the call.
using PFN_SpeedTestResultCallback = void (*)(SpeedTestResult* result);

// Slots in order. `value` is the caller's connect argument, handed to the
// connector unchanged (for trade connections a pointer to the caller's trade
// connection record, which must stay valid until the connect has ended).
class IChannelManager {
 public:
  virtual CConnector* CreateConnector(int serverType, const std::string& siteName, intptr_t value,
                                      BOOL randomStart) = 0;
  virtual void CreateConnectorAsync(int serverType, const std::string& siteName,
                                    PFN_ConnectAsyncCallback callback, intptr_t value) = 0;
  virtual CConnector* ConnectBestServer(int serverType, intptr_t value, int otherNetworkPenalty) = 0;
  virtual int DestroyConnect(CConnector* connector) = 0;
  virtual int SetStopEvent() = 0;
  virtual int StartSpeedTest(int serverType, PFN_SpeedTestResultCallback callback, int* tagOut) = 0;
  virtual int StopSpeedTest(int serverType) = 0;
  virtual int AddNotifyCallback(PFN_NotifyCallback callback) = 0;
  virtual int RemoveNotifyCallback(PFN_NotifyCallback callback) = 0;
  virtual void AddLoadRanges(int serverType, const RangeItem* items, int count) = 0;
  virtual void AddTimeRanges(int serverType, const RangeItem* items, int count) = 0;
  virtual int LoadSites(const LoadSiteRecord* records, int count, const ProxyInfo* proxy, int serverType,
                        int networkId) = 0;
  virtual void SetSpeedTestTag(int tag) = 0;
  virtual int TestConnect(const ProxyInfo* proxy) = 0;
  virtual std::string& GetConnectorSiteName(std::string& out, CConnector* connector) = 0;
  virtual std::string& GetConnectorLocalMac(std::string& out, CConnector* connector) = 0;
  virtual int GetConnections(std::vector<ConnectionRow>& out) = 0;
  virtual int GetSites(int serverType, std::vector<ConnectInfo>& out) = 0;
  virtual void SetUserValue(int value) = 0;
  virtual int GetUserValue() = 0;
  virtual void ParseSiteTable(const std::string& text) = 0;
  virtual std::string& GetConnectorLoginInfo(std::string& out, CConnector* connector) = 0;
  virtual CConnector* K8Connect(int serverType, const std::string& account, const std::string& password,
                                IK8ConnectCallback* callback) = 0;
  virtual void SetSpeedTestMode(const std::string& ignored, int mode) = 0;
  virtual std::string& GetTypeSiteName(std::string& out, int serverType) = 0;
  virtual void SetSpeedTestText(const std::string& text) = 0;
  virtual void SetSpeedTestValue(const int* value) = 0;

 protected:
  ~IChannelManager() = default;
};
