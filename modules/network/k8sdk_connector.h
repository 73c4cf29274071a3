#pragma once
// The connector of the quote-SDK server type (18). It opens no socket and
// runs no thread: connect, login and requests go through the session
// manager (k8sdk_session_manager.h). It routes the messages of its session
// to the subscribers callers registered: kick-out checks first, then the
// one reply a request awaits, then snapshot subscribers, then push
// subscribers. Subscribers are called on the UI thread: each message goes
// there through the connection manager's sync window, and is delivered
// there only when its subscriber is still registered, so a subscriber that
// has gone (unsubscribed, detached, its channel closed) is never called.
//
// Locks, none held while a sink or the connection manager is called, and no
// two held at once. A is held while a request is handed to the session
// manager, so that its reply always finds its record; the session manager
// never calls back under its own lock.
//   m_csReplies   (A) awaited replies
//   m_csSnapshot  (B) snapshot subscribers
//   m_csCache     (C) cached snapshots
//   m_csChannels  (D) channels handed out
//   m_csPush      (E) push subscribers

#include <list>
#include <map>
#include <string>
#include <vector>

#include "libs/interfaces/channel_manager.h"
#include "libs/interfaces/k8sdk.h"
#include "libs/platform/sync.h"
#include "modules/network/connector.h"
#include "modules/network/k8sdk_session_manager.h"

class CConnectorManagerImp;
class CK8SDKChannel;

// Functions the connector treats itself.
constexpr int K8_FUNCTION_RIGHTS_CHANGED = 1008;
constexpr int K8_FUNCTION_RIGHTS_NOTICE = 1009;
constexpr int K8_FIELD_RIGHTS = 1095;
// Connection event of a kick-out.
constexpr int K8_EVENT_KICKED = 4;

// What a posted item is for.
enum class K8DataKind { Reply, Snapshot, Push };

// One message on its way to the UI thread (message 1026): made by the
// connection manager, freed by the sync window's handler.
struct K8DataItem {
  int nConnectId = 0;
  int nServerType = 0;
  int nRequestId = 0;
  int nFunctionId = 0;
  IK8Message* pMessage = nullptr;  // one reference, released by the handler
  IK8DataSink* pSink = nullptr;    // borrowed; checked before the call
  K8DataKind kind = K8DataKind::Push;
};

// Whether a rights notice (function 1009) lets the account stay. Damaged or
// hostile notices answer false.
bool K8RightsAllowStay(IK8Message* message);
// Whether a push carries exactly one record in its code group (20030, else
// 55197), and that record's code (field 48; empty when it has none). Such a
// push goes only to the code's subscribers; any other push to every push sink.
bool K8SinglePushCode(IK8Message* message, std::string& code);

class CK8SDKConnector final : public CConnector, public IK8SDKManagerSink {
 public:
  // `owner` outlives the connector; `sdk` too.
  explicit CK8SDKConnector(CConnectorManagerImp& owner, CK8SDKManager& sdk = CK8SDKManager::GetInstance());

  int SendRcv(const void* request, int length, int timeoutMs, void** reply, int* replyLength) override;
  int AsyncSend(const void* request, int length, int timeoutMs) override;
  void CloseConn() override;
  int Connect(intptr_t connectArg) override;
  bool Login(const std::string& account, const std::string& password) override;
  bool IsConnected() override { return m_nConnectId != 0; }

  // The channel's replies awaited are given up; their sinks hear OnChannelClosed.
  void NotifyChannelClosed(CK8SDKChannel* channel);
  bool RemoveSnapshotSink(IK8DataSink* sink);
  IK8Message* CreateRequest(int functionId);
  // The caller keeps its reference to the message. `channel`: through which
  // the reply is awaited (NULL: none).
  int SendRequest(IK8Message* message, IK8DataSink* sink, CK8SDKChannel* channel = nullptr);
  int CallSync(int a, int b, int c);
  void Subscribe(const int* functionIds, int count, IK8DataSink* sink);
  void Unsubscribe(const int* functionIds, int count, IK8DataSink* sink);
  bool IsSubscribed(int functionId, const std::string& code, IK8DataSink* sink);
  void SetSessionOption(int option);
  bool AddSnapshotSink(int functionId, IK8DataSink* sink);
  bool RequestSnapshot(int functionId, const char* code, int kind, bool subscribe);
  bool DetachSnapshotSink(IK8DataSink* sink) { return RemoveSnapshotSink(sink); }

  bool CreateConnector(int serverType);
  bool AsyncConnect(IK8ConnectCallback* callback);
  int ConnectId() const { return m_nConnectId; }
  void AddChannel(CK8SDKChannel* channel);
  void RemoveChannel(CK8SDKChannel* channel);

  // IK8SDKManagerSink.
  CConnector* GetConnector() override { return this; }
  void OnConnectEvent(int code) override;
  void OnK8SDKDataArrived(int requestId, int functionId, IK8Message* message) override;

  // On the UI thread: hands a posted item to its subscriber if it is still
  // registered (a push first passes the subscription filter).
  void DeliverItem(const K8DataItem& item);

 protected:
  ~CK8SDKConnector() override;
  void OnDestroy() override;

 private:
  struct ReplyRecord {
    IK8DataSink* pSink = nullptr;       // borrowed
    CK8SDKChannel* pChannel = nullptr;  // borrowed; NULL when sent directly
    bool bPosted = false;               // its message is on the way to the UI thread
  };
  struct PushRecord {
    IK8DataSink* pSink = nullptr;  // borrowed
    std::vector<int> functionIds;  // empty: every push
  };

  void Post(int requestId, int functionId, IK8Message* message, IK8DataSink* sink, K8DataKind kind);
  void ClearReplies();
  void ClearSnapshots();

  CConnectorManagerImp& m_owner;
  CK8SDKManager& m_sdk;
  std::atomic<int> m_nConnectId{0};
  std::atomic<bool> m_bDestroyed{false};

  qx::CriticalSection m_csReplies;
  std::map<int, ReplyRecord> m_replies;  // request id -> record; guarded by m_csReplies
  qx::CriticalSection m_csSnapshot;
  std::map<int, std::vector<IK8DataSink*>> m_snapshotSinks;  // guarded by m_csSnapshot
  qx::CriticalSection m_csCache;
  // One reference each, NULL until one came; guarded by m_csCache.
  std::map<int, IK8Message*> m_snapshotCache;
  qx::CriticalSection m_csChannels;
  std::vector<CK8SDKChannel*> m_channels;  // borrowed; guarded by m_csChannels
  qx::CriticalSection m_csPush;
  std::list<PushRecord> m_pushRecords;  // guarded by m_csPush
};
