/*
 * Carries requests and replies over one SDK connection and fits them to the packet queues of
 * CMessageConnector. Connect configures and creates the connection, starts the threads and then
 * opens the session; SendOne passes a queued message to the SDK, whose callback object hands what
 * arrives to OnReceived. The SDK names a reply by packet id, while a waiter knows its request by a
 * sequence number. m_waiting, m_sentMap, m_held and m_nSendsInFlight join the two, all under
 * m_csSent; m_csConnection guards the connection pointer.
 */
#include "modules/network/q9_connector.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "libs/common/config_text_table.h"
#include "libs/common/host_lookup.h"
#include "libs/common/install_paths.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/quote_config.h"
#include "modules/network/q9sdk_binding.h"
#include "modules/network/session_check.h"

namespace {

// Settings of the SDK configuration.
constexpr const char* kQ9Language = "2052";
constexpr const char* kQ9SendQueueSize = "100";
// Field of a message that carries a packed data set.
constexpr int kQ9BodyTag = 8;

// A text field of a host record, which may fill its field without a terminator.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

CQ9Connector::CQ9Connector(PFN_NotifyCallback noticeCallback) : CMessageConnector(noticeCallback) {
  ReadConfig();
}

CQ9Connector::~CQ9Connector() {
  // Destroy closed the connection; a connector never destroyed that way
  // still gives its reference back.
  if (m_pConnection) m_pConnection->Release();
}

void CQ9Connector::ReadConfig() {
  m_strExeDir = GetExeDir();
  auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig");
  INetConfig* net = config ? config->GetNetConfig() : nullptr;
  // Without the host's settings the safety fields keep their initial values.
  if (!net) return;
  m_strSafeLevel = net->GetQ9SafeLevel();
  net->GetQ9Certificate(m_strCertFile, m_strCertPassword, m_strCheckServerCert, m_strVersion);
}

void CQ9Connector::WriteConfig(IQ9Config* config) {
  // The 16 spare bytes hold the colon and even the longest int, which takes 11 characters.
  char servers[sizeof m_site.szAddress + 16];
  snprintf(servers, sizeof servers, "%s:%d", m_site.szAddress, static_cast<int>(m_site.wPort));
  config->SetValue("q9sdk", "servers", servers);
  config->SetValue("q9sdk", "lang", kQ9Language);
  config->SetValue("q9sdk", "send_queue_size", kQ9SendQueueSize);
  if (strcasecmp(m_strSafeLevel.c_str(), "SSL") == 0) {
    config->SetValue("safe", "safe_level", m_strSafeLevel.c_str());
    // The two parts are joined as they are, so one of them must bring the path separator.
    config->SetValue("safe", "cert_file", (m_strExeDir + m_strCertFile).c_str());
    config->SetValue("safe", "cert_pwd", m_strCertPassword.c_str());
    config->SetValue("safe", "check_server_cert", m_strCheckServerCert.c_str());
    config->SetValue("safe", "version", m_strVersion.c_str());
  } else {
    config->SetValue("safe", "safe_level", m_strSafeLevel.empty() ? "none" : m_strSafeLevel.c_str());
  }
  ProxyInfo proxy{};
  // Without a proxy in use, no key of the proxy section is written.
  if (!GetProxyRecord(proxy) || !proxy.bUseProxy) return;
  const char* type = nullptr;
  if (proxy.nProxyKind == PROXY_KIND_HTTP) type = "http";
  if (proxy.nProxyKind == PROXY_KIND_SOCKS4) type = "socks4";
  if (proxy.nProxyKind == PROXY_KIND_SOCKS5) type = "socks5";
  if (type) config->SetValue("proxy", "proxy_type", type);
  config->SetValue("proxy", "ip", FieldText(proxy.szProxyHost).c_str());
  config->SetValue("proxy", "port", std::to_string(proxy.nProxyPort).c_str());
  config->SetValue("proxy", "user_name", FieldText(proxy.szUserName).c_str());
  config->SetValue("proxy", "password", FieldText(proxy.szPassword).c_str());
}

int CQ9Connector::Connect(intptr_t) {
  if (IsConnected()) return 1;
  if (!IsQ9SdkBound()) return 0;
  const Q9SdkFunctions& sdk = GetQ9SdkFunctions();
  auto newConfig = reinterpret_cast<PFN_Q9NewConfig>(sdk.pfnNewConfig);
  auto newConnection = reinterpret_cast<PFN_Q9NewConnection>(sdk.pfnNewConnection);

  std::string error;
  IQ9Config* config = newConfig();
  IQ9Connection* connection = nullptr;
  if (config) {
    // Each SDK object made in this function is claimed with AddRef and given back with one
    // Release.
    config->AddRef();
    WriteConfig(config);
    connection = newConnection(config);
    // The connection keeps its own reference to its configuration.
    config->Release();
  }
  if (!connection) {
    SetLastErrorText(CConfigTextTable::GetInstance()->GetText(10113, "system", ""));
    QXLOG(LOG_LEVEL_INFO, "中间件连接失败！%s", "SDK对象创建失败");
    return 0;
  }
  connection->AddRef();
  {
    qx::CsLock lock(m_csConnection);
    // Stored before Create and StartThreads, because SendOne takes the connection from here and
    // OnConnectionClosed ignores one that is not stored here.
    m_pConnection = connection;
  }
  FindTrafficMonitor();
  int code = connection->Create(&m_callback);
  if (code == 0) {
    // The threads run before the session opens, so that nothing the server
    // sends at once is lost.
    if (!StartThreads()) {
      // Also empties m_pConnection; left set, it would make the next Connect return 1 at once.
      CloseConn();
      return 0;
    }
    code = connection->Connect(kQ9ConnectTimeoutMs);
    if (code == 0) return 1;
  }
  // The code comes from whichever step failed, Create or Connect. The text is copied before
  // CloseConn gives up the connection that is asked for it.
  error = connection->GetErrorMsg(code) ? connection->GetErrorMsg(code) : "";
  SetLastErrorText(error);
  CloseConn();
  QXLOG(LOG_LEVEL_INFO, "中间件连接失败！%s", error.c_str());
  return 0;
}

void CQ9Connector::CloseConn() {
  StopThreads();
  IQ9Connection* connection;
  {
    qx::CsLock lock(m_csConnection);
    // The exchange lets one caller alone take the pointer, so a second close finds null and
    // neither closes nor releases again.
    connection = std::exchange(m_pConnection, nullptr);
  }
  // Outside the lock: the SDK's callback thread may be reporting the close.
  if (connection) {
    connection->Close();
    connection->Release();
  }
}

bool CQ9Connector::IsConnected() {
  qx::CsLock lock(m_csConnection);
  // Tells whether a connection object is held, which is already so while Connect is still opening
  // the session.
  return m_pConnection != nullptr;
}

IQ9Connection* CQ9Connector::AcquireConnection() {
  qx::CsLock lock(m_csConnection);
  // The reference is taken under the lock, so a close on another thread cannot drop the last one
  // in between. A caller that gets a connection must Release it.
  if (m_pConnection) m_pConnection->AddRef();
  return m_pConnection;
}

std::string& CQ9Connector::GetLocalMac(std::string& out) {
  // Cleared first, so out comes back empty without a connection or a text. The text is copied
  // before Release, and GetLoginText below works the same way.
  out.clear();
  if (IQ9Connection* connection = AcquireConnection()) {
    if (const char* text = connection->GetMacAddress()) out = text;
    connection->Release();
  }
  return out;
}

std::string& CQ9Connector::GetLoginText(std::string& out) {
  out.clear();
  if (IQ9Connection* connection = AcquireConnection()) {
    if (const char* text = connection->GetLoginInfo()) out = text;
    connection->Release();
  }
  return out;
}

// No key is read from the bytes: replies are matched by packet id in OnReceived instead.
int CQ9Connector::GetRequestKey(const void*, int) {
  return 0;
}

// The result is -1 when the bytes cannot be loaded as a message, and 0 when the message loads but
// has no function id field.
int Q9FunctionIdOf(IQ9Message* message, const void* data, int length) {
  if (!message || !data || length <= 0 || message->SetBuff(data, length) != 0) return -1;
  IQ9Field* field = message->GetItem(Q9_TAG_FUNCTION_ID);
  return field ? field->GetInt(0) : 0;
}

bool Q9TokenReplyAccepted(IQ9Message* answer, const void* reply, int length) {
  if (!answer || !reply || length <= 0 || answer->SetBuff(reply, length) != 0) return false;
  answer->GetItem(8);
  IQ9Field* result = answer->GetItem(kSessionCheckQ9ResultTag);
  // A message without the result field is refused as well.
  return result && result->GetInt(0) == 0;
}

int CQ9Connector::GetFunctionId(const void* data, int length) {
  if (!data || length <= 0) return -1;
  PFN_Q9NewESBMessage newMessage = GetQ9NewESBMessage();
  IQ9Message* message = newMessage ? newMessage(1) : nullptr;
  if (!message) return -1;
  message->AddRef();
  const int id = Q9FunctionIdOf(message, data, length);
  message->Release();
  return id;
}

// No sequence is drawn here, so SendOne makes no entry for the message and its reply goes to the
// callbacks.
int CQ9Connector::AsyncSend(const void* request, int length, int) {
  PacketBuffer item;
  if (!CopyMessage(item, request, length, 0)) return -1;
  QueueMessage(std::move(item));
  return 0;
}

int CQ9Connector::QueueRequest(const void* request, int length) {
  PacketBuffer item;
  if (!CopyMessage(item, request, length, 0)) return -1;
  const int sequence = GetNextRequestId();
  item.requestKey = sequence;
  {
    qx::CsLock lock(m_csSent);
    // Must be in the set before the message is queued: SendOne maps a packet id only for a
    // sequence it finds here, and it may run before QueueMessage returns.
    m_waiting.insert(sequence);
  }
  ExpectReply(sequence);
  QueueMessage(std::move(item));
  return sequence;
}

int CQ9Connector::WaitReply(void** reply, int* replyLength, int timeoutMs, int key) {
  // The wait runs without m_csSent, which SendOne and OnReceived need in order to bring the reply.
  const int result = CMessageConnector::WaitReply(reply, replyLength, timeoutMs, key);
  // Whatever ended the wait, the request's entries go: a late reply is a
  // message for the callbacks.
  qx::CsLock lock(m_csSent);
  m_waiting.erase(key);
  // The map is keyed by packet id, so the sequence has to be looked for among its values.
  for (auto it = m_sentMap.begin(); it != m_sentMap.end();) {
    it = it->second == key ? m_sentMap.erase(it) : std::next(it);
  }
  return result;
}

void CQ9Connector::ResetState() {
  CMessageConnector::ResetState();
  qx::CsLock lock(m_csSent);
  m_sentMap.clear();
  m_waiting.clear();
  m_held.clear();
  // Holds only while no SendOne is between its two locked parts; its decrement would otherwise
  // take the count to -1.
  m_nSendsInFlight = 0;
}

bool CQ9Connector::SendOne(PacketBuffer& item) {
  IQ9Connection* connection = AcquireConnection();
  // Taken away only by a close, which stops this thread first.
  if (!connection) return false;
  const int sequence = item.requestKey;
  if (sequence != 0) {
    qx::CsLock lock(m_csSent);
    // Counted before Send, so that OnReceived holds a packet it does not know instead of passing
    // it straight to the callbacks.
    ++m_nSendsInFlight;
  }
  // The packet id is known only once Send returns, yet the reply may come sooner. Take sequence 7
  // and id 42: if OnReceived ran first, the reply lies in m_held under 42, is taken out below and
  // delivered to 7; if not, m_sentMap[42] = 7 lets OnReceived find the waiter later.
  const int id = connection->Send(item.data, item.length, 1);
  PacketBuffer reply;
  if (sequence != 0) {
    qx::CsLock lock(m_csSent);
    --m_nSendsInFlight;
    // A failed send has no packet id to map, and a sequence whose wait has ended is no longer in
    // m_waiting; neither gets an entry.
    if (id > 0 && m_waiting.count(sequence) != 0) {
      auto held = std::find_if(m_held.begin(), m_held.end(), [id](const auto& h) { return h.first == id; });
      if (held != m_held.end()) {
        reply = std::move(held->second);
        m_held.erase(held);
      } else {
        m_sentMap[id] = sequence;
      }
    }
    // With no send under way, nothing still held can find its sequence any more, so the rest goes
    // to the callbacks.
    if (m_nSendsInFlight == 0) ReleaseHeldLocked();
  }
  if (reply.data) Deliver(std::move(reply), sequence);
  if (id <= 0) {
    const char* text = connection->GetErrorMsg(id);
    SetLastErrorText(text ? text : "");
    ClearSendQueue();
  }
  connection->Release();
  ReportTraffic(item.data, item.length, id, TRADE_MONITOR_SENT, TRADE_MONITOR_CHANNEL_MIDDLEWARE);
  if (id > 0) return true;
  // A full queue in the SDK loses what was queued, not the connection.
  if (id == Q9_ERR_SEND_QUEUE_FULL) return true;
  // A stop asked for from this side is no lost connection and raises nothing.
  if (!StopRequested()) RaiseConnectionLost();
  return false;
}

void CQ9Connector::CallBackProc() {
  RunCallbackLoop();
}

void CQ9Connector::OnReceived(int packetId, const void* data, int length) {
  PacketBuffer message;
  if (!CopyMessage(message, data, length, 0)) return;
  // The lookup and the decision to hold are one locked step. Otherwise SendOne could search m_held
  // and enter the id between them, and the reply would be held with its waiter already in the map.
  qx::CsLock lock(m_csSent);
  auto sent = m_sentMap.find(packetId);
  if (sent != m_sentMap.end()) {
    const int sequence = sent->second;
    // An entry serves one reply; a further packet with the same id is treated as unknown.
    m_sentMap.erase(sent);
    Deliver(std::move(message), sequence);
  } else if (m_nSendsInFlight > 0) {
    // Perhaps the reply to the request being sent: its packet id comes
    // when the send returns.
    m_held.emplace_back(packetId, std::move(message));
  } else {
    Deliver(std::move(message), 0);
  }
}

// Called with m_csSent held; passes the packets on in the order they came, each with sequence 0.
void CQ9Connector::ReleaseHeldLocked() {
  for (auto& held : m_held) Deliver(std::move(held.second), 0);
  m_held.clear();
}

void CQ9Connector::Deliver(PacketBuffer&& message, int sequence) {
  // During a stop even a reply with a known sequence takes the callback path, its key set to 0.
  if (sequence != 0 && !StopRequested()) {
    RoutePacket(std::move(message), sequence);
    return;
  }
  message.requestKey = 0;
  QueueCallbackItem(std::move(message));
}

void CQ9Connector::OnConnectionClosed(IQ9Connection* connection) {
  // Keeps the connector while its owner may let go of it.
  AddRef();
  bool current;
  {
    qx::CsLock lock(m_csConnection);
    // CloseConn empties the pointer before it calls Close, so a report set off by that call finds
    // no match here, nor does one from an earlier connection.
    current = connection && m_pConnection == connection;
  }
  if (current && !StopRequested()) {
    CloseConn();
    RaiseConnectionLost();
  }
  Release();
}

void CQ9Connector::CCallbackInterface::OnClose(IQ9Connection* connection) {
  m_pOwner->OnConnectionClosed(connection);
}

void CQ9Connector::CCallbackInterface::OnReceived(IQ9Connection*, int packetId, const void* data,
                                                  int length) {
  // Dropped before the traffic report, so neither the monitor nor a waiter sees an empty packet or
  // a negative id.
  if (packetId < 0 || !data || length <= 0) return;
  m_pOwner->ReportTraffic(data, length, packetId, TRADE_MONITOR_RECEIVED, TRADE_MONITOR_CHANNEL_MIDDLEWARE);
  m_pOwner->OnReceived(packetId, data, length);
}

// ---- session-token check ----

int CQ9Connector::CheckSessionToken(const HANDLE waitHandles[2]) {
  std::string token;
  if (!WaitForSessionToken(waitHandles, token)) return 0;
  if (!IsQ9SdkBound()) return 0;
  const Q9SdkFunctions& sdk = GetQ9SdkFunctions();
  IQ9Packer* packer = reinterpret_cast<PFN_Q9NewPacker>(sdk.pfnNewPacker)(2);
  IQ9Message* request = reinterpret_cast<PFN_Q9NewESBMessage>(sdk.pfnNewESBMessage)(1);
  // Either factory may return null. Each object is claimed and released on its own, so one that is
  // missing does not leak the other.
  if (packer) packer->AddRef();
  if (request) request->AddRef();
  // Turns to 1 only on an accepted answer; a failed send, a timeout or an answer that cannot be
  // read leaves it 0.
  int accepted = 0;
  if (packer && request) {
    const SessionCheckSettings settings = GetSessionCheckSettings();
    request->PrepareRequest(0, kSessionCheckFunctionId);
    request->GetItem(11)->SetInt(GetNextRequestId());
    request->GetItem(kSessionCheckQ9PurposeTag)->SetInt(kSessionCheckQ9Purpose);
    packer->BeginPack();
    packer->AddField("cookie", 'S', 255, 0);
    packer->AddField("account", 'S', 255, 0);
    // The values follow in the order in which the fields were added: the token fills cookie, the
    // configured account fills account.
    packer->AddStr(token.c_str());
    packer->AddStr(settings.account.c_str());
    packer->EndPack();
    // The packer is released only at the end, so the buffer given here lasts while the request is
    // built and sent.
    request->GetItem(8)->SetRawData(packer->GetPackBuf(), packer->GetPackLen());
    int length = 0;
    const void* bytes = request->GetBuff(&length);
    void* reply = nullptr;
    int replyLength = 0;
    if (bytes && length > 0 &&
        SendRcv(bytes, length, GetSessionCheckTiming().replyTimeoutMs, &reply, &replyLength) == 0) {
      // Only a message whose result code is 0 accepts the session: a reply
      // that is no message, or any other code, refuses it.
      IQ9Message* answer = reinterpret_cast<PFN_Q9NewESBMessage>(sdk.pfnNewESBMessage)(1);
      if (answer) {
        answer->AddRef();
        accepted = Q9TokenReplyAccepted(answer, reply, replyLength) ? 1 : 0;
        answer->Release();
      }
      // After a SendRcv that returned 0 the reply is this function's to free, whether or not a
      // message could be made to read it.
      FreeBuffer(reply);
    }
  }
  if (request) request->Release();
  if (packer) packer->Release();
  return accepted;
}
