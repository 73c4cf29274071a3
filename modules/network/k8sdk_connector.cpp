/*
 * Routes the messages of one SDK session to registered sinks. A message enters at
 * OnK8SDKDataArrived, which picks the sinks by kind (reply, snapshot, push) and posts one item per
 * sink to the owner; the item comes back through DeliverItem, which checks the registration again
 * before it calls the sink. Requests, connect and login are passed to the session manager under
 * the connect id that CreateConnector obtained, so that call has to come first. Sink lists are
 * copied under their lock and used after it is released.
 */
#include "modules/network/k8sdk_connector.h"

#include <json/json.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "libs/common/module_logger.h"
#include "modules/network/connector_manager.h"
#include "modules/network/k8sdk_channel.h"

namespace {

// Deep enough for any rights notice; deeper input is refused, not followed.
constexpr int kRightsJsonDepth = 32;

// Reads part[0].right[0].marketMic. For example [{"right":[{"marketMic":"ALL"}]}] gives "ALL",
// while an empty array or a wrong type at a step gives an empty string. The type checks come
// before each index because JsonCpp throws when a value of the wrong type is indexed by name.
std::string MarketMicOf(const Json::Value& part) {
  if (!part.isArray() || part.empty() || !part[0].isObject()) return std::string();
  const Json::Value& right = part[0]["right"];
  if (!right.isArray() || right.empty() || !right[0].isObject()) return std::string();
  const Json::Value& mic = right[0]["marketMic"];
  return mic.isString() ? mic.asString() : std::string();
}

// Turns the whole value back into text, so that a plain search finds a market code at whatever
// depth it stands.
std::string StyledText(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  return Json::writeString(writer, value);
}

}  // namespace

bool K8RightsAllowStay(IK8Message* message) {
  IK8Record* body = message ? message->Body() : nullptr;
  if (!body) return false;
  const std::string text = body->HasField(K8_FIELD_RIGHTS) ? body->Field(K8_FIELD_RIGHTS)->GetString() : "";
  // The bare word, in either case, is accepted without being parsed as JSON.
  if (strcasecmp(text.c_str(), "ALL") == 0) return true;
  if (text.empty()) return false;
  try {
    Json::CharReaderBuilder builder;
    // JsonCpp throws when nesting passes this limit; the catch below turns that into a refusal.
    builder["stackLimit"] = kRightsJsonDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
      return false;
    const Json::Value& user = root["user"];
    const Json::Value& app = root["app"];
    // A missing key reads as a null value, which is no array, so a notice lacking either part is
    // refused.
    if (!user.isArray() || !app.isArray()) return false;
    const std::string userText = StyledText(user);
    const std::string appText = StyledText(app);
    const std::string userMic = MarketMicOf(user);
    const std::string appMic = MarketMicOf(app);
    const bool userPart =
        userText.find("XHKG-ML2") != std::string::npos || strcasecmp(appMic.c_str(), "ALL") == 0;
    const bool appPart =
        appText.find("XHKG-ML2") != std::string::npos || strcasecmp(userMic.c_str(), "ALL") == 0;
    return userPart && appPart;
  } catch (...) {
    // Refusing is the default: an exception while reading the notice counts as no rights.
    return false;
  }
}

CK8SDKConnector::CK8SDKConnector(CConnectorManagerImp& owner, CK8SDKManager& sdk)
    : CConnector(&CConnectorManagerImp::NoticeCallback), m_owner(owner), m_sdk(sdk) {
  QXLOG(LOG_LEVEL_INFO, "创建K8SDK连接对象 p=%p", static_cast<void*>(this));
}

CK8SDKConnector::~CK8SDKConnector() {
  ClearReplies();
  ClearSnapshots();
  QXLOG(LOG_LEVEL_INFO, "销毁K8SDK连接对象 p=%p", static_cast<void*>(this));
}

void CK8SDKConnector::OnDestroy() {
  // Set first, so that messages arriving or waiting for delivery from now on are dropped while the
  // rest is taken apart.
  m_bDestroyed.store(true);
  std::vector<CK8SDKChannel*> channels;
  {
    qx::CsLock lock(m_csChannels);
    // Emptied under the lock but walked after it, since Detach takes the lock of each channel.
    channels.swap(m_channels);
  }
  for (CK8SDKChannel* channel : channels) channel->Detach(this);
  {
    qx::CsLock lock(m_csPush);
    m_pushRecords.clear();
  }
  // An id of 0 means that no connect item was made, so there is nothing to remove.
  if (const int id = m_nConnectId.load()) m_sdk.DestroyConnector(id);
  ClearReplies();
  ClearSnapshots();
}

void CK8SDKConnector::ClearReplies() {
  qx::CsLock lock(m_csReplies);
  m_replies.clear();
}

void CK8SDKConnector::ClearSnapshots() {
  {
    qx::CsLock lock(m_csSnapshot);
    m_snapshotSinks.clear();
  }
  // The map is swapped out so that the messages are released after the lock is gone.
  std::map<int, IK8Message*> cache;
  {
    qx::CsLock lock(m_csCache);
    cache.swap(m_snapshotCache);
  }
  for (auto& [functionId, message] : cache) {
    if (message) message->Release();
  }
}

int CK8SDKConnector::SendRcv(const void*, int, int, void**, int*) {
  QXLOG(LOG_LEVEL_DEBUG, "执行同步收发动作：ServerType=%d ConnectID=%d p=%p", GetServerType(),
        m_nConnectId.load(), static_cast<void*>(this));
  // Raw buffers have no route here: the call is logged and fails. Requests travel as messages
  // through SendRequest.
  return -1;
}

int CK8SDKConnector::AsyncSend(const void*, int, int) {
  QXLOG(LOG_LEVEL_DEBUG, "执行异步发送：ServerType=%d ConnectID=%d p=%p", GetServerType(),
        m_nConnectId.load(), static_cast<void*>(this));
  return -1;
}

void CK8SDKConnector::CloseConn() {
  // Push records and channels survive a close; only OnDestroy drops those. Awaited replies and
  // snapshots belong to the closed connection and go now.
  if (const int id = m_nConnectId.load()) {
    m_sdk.CloseConnector(id, GetServerType());
    ClearReplies();
    ClearSnapshots();
    QXLOG(LOG_LEVEL_INFO, "销毁连接会话关联：ServerType=%d ConnectID=%d p=%p", GetServerType(), id,
          static_cast<void*>(this));
  }
}

int CK8SDKConnector::Connect(intptr_t) {
  QXLOG(LOG_LEVEL_INFO, "启动同步连接服务器操作：ServerType=%d ConnectID=%d p=%p", GetServerType(),
        m_nConnectId.load(), static_cast<void*>(this));
  // Blocks until the session manager sees the connection, a failure or the end of its wait.
  return m_sdk.Connect(m_nConnectId.load()) ? 1 : 0;
}

bool CK8SDKConnector::Login(const std::string& account, const std::string& password) {
  return m_sdk.Login(m_nConnectId.load(), account, password) == 0;
}

bool CK8SDKConnector::CreateConnector(int serverType) {
  SetServerType(serverType);
  // The id is 0 when the manager has no session for this type or already has an item for it; the
  // connector then counts as not connected.
  const int id = m_sdk.CreateConnectItem(serverType, this);
  m_nConnectId.store(id);
  QXLOG(LOG_LEVEL_INFO, "创建连接会话关联：ServerType=%d ConnectID=%d p=%p", serverType, id,
        static_cast<void*>(this));
  return id != 0;
}

bool CK8SDKConnector::AsyncConnect(IK8ConnectCallback* callback) {
  QXLOG(LOG_LEVEL_INFO, "启动异步连接服务器操作：ServerType=%d ConnectID=%d p=%p", GetServerType(),
        m_nConnectId.load(), static_cast<void*>(this));
  return m_sdk.AsyncConnect(m_nConnectId.load(), callback);
}

void CK8SDKConnector::AddChannel(CK8SDKChannel* channel) {
  qx::CsLock lock(m_csChannels);
  // Kept free of duplicates, so that OnDestroy detaches each channel once.
  if (std::find(m_channels.begin(), m_channels.end(), channel) == m_channels.end())
    m_channels.push_back(channel);
}

void CK8SDKConnector::RemoveChannel(CK8SDKChannel* channel) {
  qx::CsLock lock(m_csChannels);
  m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), channel), m_channels.end());
}

void CK8SDKConnector::OnConnectEvent(int code) {
  SendOwnerNotice(code);
}

// ---- requests ----

IK8Message* CK8SDKConnector::CreateRequest(int functionId) {
  return m_sdk.CreateRequest(m_nConnectId.load(), functionId);
}

int CK8SDKConnector::SendRequest(IK8Message* message, IK8DataSink* sink, CK8SDKChannel* channel) {
  // Registered before the request goes: the reply may come at once. A
  // request id is known only once sent, so the record waits under its lock.
  qx::CsLock lock(m_csReplies);
  const int requestId = m_sdk.RequestData(m_nConnectId.load(), message, sink);
  // The id is 0 for a failed request and also for a subscription, whose data come as pushes;
  // neither leaves a record. Without a sink there is no one to hand a reply to.
  if (requestId != 0 && sink) m_replies[requestId] = ReplyRecord{sink, channel, false};
  return requestId;
}

int CK8SDKConnector::CallSync(int a, int b, int c) {
  return m_sdk.CallSync(m_nConnectId.load(), a, b, c);
}

// Takes the records of this channel out under the lock and tells the sinks afterwards. A sink
// awaiting two replies through the channel is told twice, once per record. Items already posted
// are dropped by DeliverItem, which no longer finds their record.
void CK8SDKConnector::NotifyChannelClosed(CK8SDKChannel* channel) {
  std::vector<IK8DataSink*> sinks;
  {
    qx::CsLock lock(m_csReplies);
    for (auto it = m_replies.begin(); it != m_replies.end();) {
      if (it->second.pChannel == channel) {
        sinks.push_back(it->second.pSink);
        it = m_replies.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (IK8DataSink* sink : sinks) sink->OnChannelClosed(channel);
}

// Keeps one record per sink and merges new ids into it: {5, 7} followed by {7, 9} leaves 5, 7, 9.
// With no ids a new sink gets an empty list, which stands for every push.
void CK8SDKConnector::Subscribe(const int* functionIds, int count, IK8DataSink* sink) {
  if (!sink) return;
  qx::CsLock lock(m_csPush);
  auto it = std::find_if(m_pushRecords.begin(), m_pushRecords.end(),
                         [sink](const PushRecord& record) { return record.pSink == sink; });
  if (it == m_pushRecords.end()) it = m_pushRecords.insert(m_pushRecords.end(), PushRecord{sink, {}});
  for (int i = 0; functionIds && i < count; ++i) {
    std::vector<int>& ids = it->functionIds;
    if (std::find(ids.begin(), ids.end(), functionIds[i]) == ids.end()) ids.push_back(functionIds[i]);
  }
}

void CK8SDKConnector::Unsubscribe(const int* functionIds, int count, IK8DataSink* sink) {
  {
    qx::CsLock lock(m_csPush);
    auto it = std::find_if(m_pushRecords.begin(), m_pushRecords.end(),
                           [sink](const PushRecord& record) { return record.pSink == sink; });
    if (it == m_pushRecords.end()) return;
    for (int i = 0; functionIds && i < count; ++i) {
      std::vector<int>& ids = it->functionIds;
      ids.erase(std::remove(ids.begin(), ids.end(), functionIds[i]), ids.end());
    }
    // The record must go with its last id: an empty list left behind would mean every push, the
    // opposite of what was asked.
    if (it->functionIds.empty()) m_pushRecords.erase(it);
  }
  m_sdk.RemoveSubscriber(sink);
}

bool CK8SDKConnector::IsSubscribed(int functionId, const std::string& code, IK8DataSink* sink) {
  return m_sdk.IsSubscribed(functionId, code, sink);
}

void CK8SDKConnector::SetSessionOption(int option) {
  m_sdk.SetLoginVariant(m_nConnectId.load(), option);
}

bool CK8SDKConnector::AddSnapshotSink(int functionId, IK8DataSink* sink) {
  if (!sink) return true;
  qx::CsLock lock(m_csSnapshot);
  std::vector<IK8DataSink*>& sinks = m_snapshotSinks[functionId];
  // Each sink stands once per function, so a snapshot is posted to it once.
  if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
  return true;
}

// Takes the sink out of every function it was added for, and answers whether it was found in one.
bool CK8SDKConnector::RemoveSnapshotSink(IK8DataSink* sink) {
  bool found = false;
  qx::CsLock lock(m_csSnapshot);
  for (auto& [functionId, sinks] : m_snapshotSinks) {
    auto it = std::find(sinks.begin(), sinks.end(), sink);
    if (it != sinks.end()) {
      sinks.erase(it);
      found = true;
    }
  }
  return found;
}

// Works in two ways. With `subscribe` it sends a request for one code and opens a cache slot for
// the function; without it, the cached message is handed straight to the function's snapshot sinks
// on the calling thread. False means that no request could be built or, in the second way, that no
// slot was ever opened.
bool CK8SDKConnector::RequestSnapshot(int functionId, const char* code, int kind, bool subscribe) {
  if (subscribe) {
    IK8Message* request = CreateRequest(functionId);
    if (!request) return false;
    IK8Record* body = request->Body();
    if (!body) {
      request->Release();
      return false;
    }
    char codeText[7] = {};
    // Copies at most six characters; the seventh byte stays zero as the terminator. "1234567"
    // becomes "123456".
    if (code) strncpy(codeText, code, 6);
    IK8Record* record = body->AddGroup(K8_GROUP_CODES)->AddEntry();
    record->Field(K8_FIELD_CODE)->SetString(codeText);
    record->Field(K8_FIELD_CODE_EXTRA)->SetString(m_sdk.GetLoginText(kind).c_str());
    body->Field(K8_FIELD_SUBSCRIBE_MODE)->SetInt(K8_SUBSCRIBE_REPLACE);
    {
      // A key before the request goes, so that the first answer is cached.
      qx::CsLock lock(m_csCache);
      // emplace leaves an existing entry alone, so a repeated request keeps the last snapshot
      // until a newer one replaces it.
      m_snapshotCache.emplace(functionId, nullptr);
    }
    // Sent without a sink, so no reply record is made and the answer falls through to the cache
    // slot in OnK8SDKDataArrived.
    m_sdk.RequestData(m_nConnectId.load(), request, nullptr);
    // The reference from CreateRequest ends here; RequestData leaves it with the caller.
    request->Release();
    return true;
  }
  IK8Message* cached = nullptr;
  {
    qx::CsLock lock(m_csCache);
    auto it = m_snapshotCache.find(functionId);
    if (it == m_snapshotCache.end()) return false;
    cached = it->second;
    // Our own reference, taken under the lock: a newer snapshot may release the cached one while
    // the sinks are being called.
    if (cached) cached->AddRef();
  }
  // Asked for but not yet answered: a success with nothing to hand out.
  if (!cached) return true;
  std::vector<IK8DataSink*> sinks;
  {
    qx::CsLock lock(m_csSnapshot);
    auto it = m_snapshotSinks.find(functionId);
    if (it != m_snapshotSinks.end()) sinks = it->second;
  }
  // No lock is held: a sink may detach itself meanwhile.
  for (IK8DataSink* sink : sinks) sink->OnK8Data(this, GetServerType(), cached);
  cached->Release();
  return true;
}

// ---- received messages ----

void CK8SDKConnector::Post(int requestId, int functionId, IK8Message* message, IK8DataSink* sink,
                           K8DataKind kind) {
  K8DataItem item;
  item.nConnectId = m_nConnectId.load();
  item.nServerType = GetServerType();
  item.nRequestId = requestId;
  item.nFunctionId = functionId;
  item.pMessage = message;
  item.pSink = sink;
  item.kind = kind;
  // The item carries the bare message pointer; no reference is added in this method.
  m_owner.OnK8SDKDataArrived(item);
}

// The first match ends the routing, so a message taken as a reply is neither cached nor pushed.
// Order: changed rights, rights notice, awaited reply, requested snapshot, push.
void CK8SDKConnector::OnK8SDKDataArrived(int requestId, int functionId, IK8Message* message) {
  if (m_nConnectId.load() == 0 || m_bDestroyed.load() || !message) return;
  if (functionId == K8_FUNCTION_RIGHTS_CHANGED) {
    QXLOG(LOG_LEVEL_INFO, "收到服务器的权限变更信息，踢出当前账户 SessionID=%d  ServerType=%d",
          m_nConnectId.load(), GetServerType());
    SendOwnerNotice(K8_EVENT_KICKED);
    return;
  }
  // A notice that lets the account stay isn't consumed here and goes on through the routing below.
  if (functionId == K8_FUNCTION_RIGHTS_NOTICE && !K8RightsAllowStay(message)) {
    SendOwnerNotice(K8_EVENT_KICKED);
    return;
  }
  IK8DataSink* replySink = nullptr;
  {
    qx::CsLock lock(m_csReplies);
    auto it = m_replies.find(requestId);
    if (it != m_replies.end() && !it->second.bPosted) {
      // The record stays until delivery, so that closing the channel can still cancel it. The mark
      // keeps a second message with the same id from being posted as a reply too; that one goes on
      // to the snapshot or push sinks.
      it->second.bPosted = true;
      replySink = it->second.pSink;
    }
  }
  if (replySink) {
    Post(requestId, functionId, message, replySink, K8DataKind::Reply);
    return;
  }
  bool snapshot = false;
  {
    qx::CsLock lock(m_csCache);
    auto it = m_snapshotCache.find(functionId);
    if (it != m_snapshotCache.end()) {
      // The slot owns one reference: the old message gives its up, and the new one gains one for
      // as long as it is cached.
      if (it->second) it->second->Release();
      message->AddRef();
      it->second = message;
      snapshot = true;
    }
  }
  if (snapshot) {
    std::vector<IK8DataSink*> sinks;
    {
      qx::CsLock lock(m_csSnapshot);
      auto it = m_snapshotSinks.find(functionId);
      if (it != m_snapshotSinks.end()) sinks = it->second;
    }
    for (IK8DataSink* sink : sinks) Post(requestId, functionId, message, sink, K8DataKind::Snapshot);
    // Ends here even with no snapshot sink registered: once a snapshot of a function was
    // requested, its messages don't reach the push sinks.
    return;
  }
  std::vector<IK8DataSink*> sinks;
  {
    qx::CsLock lock(m_csPush);
    for (const PushRecord& record : m_pushRecords) {
      // An empty id list matches every function.
      if (record.functionIds.empty() || std::find(record.functionIds.begin(), record.functionIds.end(),
                                                  functionId) != record.functionIds.end()) {
        sinks.push_back(record.pSink);
      }
    }
  }
  for (IK8DataSink* sink : sinks) Post(requestId, functionId, message, sink, K8DataKind::Push);
}

bool K8SinglePushCode(IK8Message* message, std::string& code) {
  code.clear();
  IK8Record* body = message ? message->Body() : nullptr;
  IK8Group* group = body ? body->Group(K8_GROUP_CODES) : nullptr;
  // The second group is looked at only when the first is absent; a first group that exists but is
  // empty ends in false.
  if (body && !group) group = body->Group(K8_GROUP_CODES_ALT);
  if (!group || group->Count() != 1) return false;
  IK8Record* entry = group->Entry(0);
  IK8Field* field = entry ? entry->Field(K8_FIELD_CODE) : nullptr;
  const char* text = field ? field->GetString() : nullptr;
  // An entry without a code still counts as a single push: the result is true and `code` stays
  // empty.
  if (text) code = text;
  return true;
}

// Time has passed since the item was posted, so the registration is looked up again for its kind.
// The locks are released before the sink is called, which lets the sink subscribe, unsubscribe or
// send requests from inside the call.
void CK8SDKConnector::DeliverItem(const K8DataItem& item) {
  IK8DataSink* sink = item.pSink;
  if (!sink || !item.pMessage || m_bDestroyed.load()) return;
  if (item.kind == K8DataKind::Reply) {
    qx::CsLock lock(m_csReplies);
    auto it = m_replies.find(item.nRequestId);
    // Gone with its channel (or the connection): not delivered.
    if (it == m_replies.end() || it->second.pSink != sink) return;
    // Erased before the call, so that a reply is delivered once and a channel closed afterwards no
    // longer reports it.
    m_replies.erase(it);
  } else if (item.kind == K8DataKind::Snapshot) {
    qx::CsLock lock(m_csSnapshot);
    auto it = m_snapshotSinks.find(item.nFunctionId);
    if (it == m_snapshotSinks.end() ||
        std::find(it->second.begin(), it->second.end(), sink) == it->second.end()) {
      return;
    }
  } else {
    {
      qx::CsLock lock(m_csPush);
      if (std::none_of(m_pushRecords.begin(), m_pushRecords.end(),
                       [sink](const PushRecord& record) { return record.pSink == sink; })) {
        return;
      }
    }
    // A push of a single security goes only to its subscribers; any other
    // (several records, no code group, no body) to every push sink.
    std::string code;
    // Without a single code the filter isn't asked, and the push goes through to the sink.
    if (K8SinglePushCode(item.pMessage, code) && !IsSubscribed(item.nFunctionId, code, sink)) return;
  }
  sink->OnK8Data(this, item.nServerType, item.pMessage);
}
