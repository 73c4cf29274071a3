#pragma once
// The network engine's connection manager, offered as the service object
// "ChannelManager" of "Corvel.dll". Connectors it hands out are opaque to
// the host: they are passed back to the manager (and to the channel facade)
// and destroyed with IChannelManager::DestroyConnect.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/interfaces/net_records.h"
#include "libs/platform/types.h"

struct SpeedTestResult;
class IK8Message;
class IHttpMessage;

// What the caller of IChannelManager::K8Connect hears about its attempt,
// on a thread of the quote SDK. Each attempt that K8Connect started ends
// with exactly one OnConnectResult (code 0 logged in, -1 failed, -3 the
// login gave no result); the object must live until then.
class IK8ConnectCallback {
 public:
  virtual void OnConnectResult(CConnector* connector, int serverType, int code) = 0;
  // Stages and codes: (2, 0) connected, (2, -2) connect did not start, (2, -3)
  // connection ended (not connecting), (3, -4) login did not start, (3, -2)
  // login gave no result, (4, 0) logged in, (4, -1) login refused, (4, -100)
  // session error or given up.
  virtual void OnConnectProgress(int stage, int code) = 0;

 protected:
  ~IK8ConnectCallback() = default;
};

class IK8SDKChannel;

// A subscriber of quote-SDK data. Its calls come on the host's UI thread
// (RequestSnapshot without subscribing calls it on the caller's thread). The
// message is valid during the call; keep it with AddRef.
class IK8DataSink {
 public:
  // A channel through which this sink is waiting for a reply has closed;
  // the reply will not come.
  virtual void OnChannelClosed(IK8SDKChannel* channel) = 0;
  virtual void OnK8Data(CConnector* connector, int serverType, IK8Message* message) = 0;

 protected:
  ~IK8DataSink() = default;
};

// A caller's channel to the quote-SDK connection of a server type, from
// IChannels. It outlives its connection: once that is gone its calls do
// nothing and return the failure values given. Sinks are borrowed and must
// live until they are unsubscribed, detached, or the channel is released.
class IK8SDKChannel {
 public:
  // Ends the channel: replies still awaited through it are given up (their
  // sinks hear OnChannelClosed).
  virtual void Release() = 0;
  virtual void RemoveSnapshotSink(IK8DataSink* sink) = 0;
  // A new request of the function with one reference; NULL without a connection.
  virtual IK8Message* CreateRequest(int functionId) = 0;
  // Sends a request (the caller keeps its reference); the reply goes to the
  // sink. The request id, 0 when not sent or when it was a subscription.
  virtual int SendRequest(IK8Message* message, IK8DataSink* sink) = 0;
  virtual int CallSync(int a, int b, int c) = 0;  // -1 without a connection
  virtual void AddSnapshotSink(int functionId, IK8DataSink* sink) = 0;
  // subscribe: requests the snapshot of `code` (6 characters) and caches the
  // answers; otherwise hands the cached snapshot to the function's sinks on
  // this thread. False when nothing was done.
  virtual bool RequestSnapshot(int functionId, const char* code, int kind, bool subscribe) = 0;
  virtual void DetachSnapshotSink(IK8DataSink* sink) = 0;
  // Pushes of the functions (none: every push) go to the sink.
  virtual void Subscribe(const int* functionIds, int count, IK8DataSink* sink) = 0;
  virtual void SubscribeKey(int functionId, IK8DataSink* sink) = 0;
  virtual void SubscribeSink(IK8DataSink* sink) = 0;
  virtual void Unsubscribe(const int* functionIds, int count, IK8DataSink* sink) = 0;
  virtual void UnsubscribeKey(int functionId, IK8DataSink* sink) = 0;
  virtual void UnsubscribeSink(IK8DataSink* sink) = 0;
  // 1 selects the second account login form.
  virtual void SetSessionOption(int option) = 0;

 protected:
  ~IK8SDKChannel() = default;
};

// HTTP requests of the engine's configured servers.
class IHttpChannels {
 public:
  virtual bool Execute(IHttpMessage* message, int type) = 0;
  virtual IHttpMessage* CreateMessage(int requestKind, int serverId) = 0;
  virtual void Release() = 0;

 protected:
  ~IHttpChannels() = default;
};

// The service object "Channels": operations on a connection the manager
// handed out. Each first checks that the connection is still live and then
// returns the failure value given without touching it.
class IChannels {
 public:
  virtual int SendRcv(CConnector* connector, const void* request, int length, int timeoutMs, void** reply,
                      int* replyLength) = 0;                                                         // -1
  virtual int FreeBuffer(CConnector* connector, void* buffer) = 0;                                   // -1
  virtual int AsyncSend(CConnector* connector, const void* request, int length, int timeoutMs) = 0;  // -1
  virtual int AddRecvCallback(CConnector* connector, PFN_RecvCallback callback) = 0;                 // -1
  virtual int RemoveRecvCallback(CConnector* connector, PFN_RecvCallback callback) = 0;              // -1
  // Not live: the configuration's text 10114 of section "system".
  virtual std::string& GetLastErrorText(CConnector* connector, std::string& out) = 0;
  virtual int GetNextRequestId(CConnector* connector) = 0;  // -1
  virtual bool Login(CConnector* connector, const std::string& account, const std::string& password) = 0;
  // A new channel to the quote-SDK connection of the type; NULL when none.
  virtual IK8SDKChannel* GetK8Channel(int serverType) = 0;
  virtual IK8SDKChannel* CreateK8Channel(CConnector* connector) = 0;
  // A new object the caller ends with its Release.
  virtual IHttpChannels* CreateHttpChannels() = 0;

 protected:
  ~IChannels() = default;
};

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
// StartSpeedTest writes the speed-test tag into *tagOut and hands tagOut to
// every probe's connect: for trade server types it must therefore point to
// the kind of a trade connection record that lives until the test is stopped
// and the manager shut down.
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
