/*
 * Carries request and reply messages over one connection of the trade library. Connect creates the
 * library handle, wraps it in a shared link and starts the threads; the receive loop then routes
 * what arrives by its header 6, while sends go out through the queue or straight to the library.
 * Threads and callers work on their own copy of the link, so a close cannot destroy a handle that
 * is still in use. Pending deadlines are kept beside this and looked at on each pass of the
 * callback thread. Stopping the threads has to come before letting go of the link.
 */
#include "modules/network/trade_connector.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "libs/platform/time.h"
#include "modules/network/corvel_jy_api.h"
#include "modules/network/session_check.h"
#include "modules/network/trade_packer.h"

namespace {

// A text of the trade record: at most its field, whether or not it ends there.
std::string RecordText(const char (&field)[256]) {
  return std::string(field, strnlen(field, sizeof field));
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

CTradeConnector::CTradeLink::~CTradeLink() {
  // Runs when the last shared pointer goes, which may be on a thread that outlived the close
  // rather than in CloseConn.
  CorvelJYAPI::twei_destroy_ei(m_hConnection);
}

CTradeConnector::CTradeConnector(PFN_NotifyCallback noticeCallback) : CMessageConnector(noticeCallback) {
  // The result is not looked at here: a library that could not be bound shows at Connect, which
  // fails with an event.
  CorvelJYAPI::LoadAPI();
}

CTradeConnector::~CTradeConnector() = default;

// Hands out a copy of the pointer, so the handle stays valid for the caller even if CloseConn
// empties m_pLink meanwhile. It is null when there is no connection, and callers have to check.
std::shared_ptr<CTradeConnector::CTradeLink> CTradeConnector::CurrentLink() {
  qx::CsLock lock(m_csLink);
  return m_pLink;
}

bool CTradeConnector::IsConnected() {
  qx::CsLock lock(m_csLink);
  return m_pLink != nullptr;
}

int CTradeConnector::Connect(intptr_t connectArg) {
  // An open connection is success at once. A record passed in that case is not read and does not
  // replace the kept one.
  if (IsConnected()) return 1;
  TradeConnectRecord record;
  {
    qx::CsLock lock(m_csRecord);
    if (const auto* given = reinterpret_cast<const TradeConnectRecord*>(connectArg)) {
      if (!m_pRecord) m_pRecord = std::make_unique<TradeConnectRecord>();
      *m_pRecord = *given;
    }
    if (!m_pRecord) return 0;
    // Copied out under the lock, so that the library calls below run without holding it. The
    // record stays kept even if this connect fails.
    record = *m_pRecord;
  }
  // Without the whole library there is nothing to connect with.
  if (!CorvelJYAPI::IsLoaded()) {
    OnEvent(CONNECTOR_EVENT_CONNECT_FAILED);
    return 0;
  }
  const std::string params[4] = {RecordText(record.szParam[0]), RecordText(record.szParam[1]),
                                 RecordText(record.szParam[2]), RecordText(record.szParam[3])};
  void* handle = CorvelJYAPI::twei_create_ei(record.nKind, m_site.szAddress, m_site.wPort, params[0].c_str(),
                                             params[1].c_str(), params[2].c_str(), params[3].c_str());
  if (!handle) {
    OnEvent(CONNECTOR_EVENT_CONNECT_FAILED);
    return 0;
  }
  {
    qx::CsLock lock(m_csLink);
    // Published before the threads start, because the receive thread takes its link from here and
    // ends at once without one. Each failure below therefore goes through CloseConn, which takes
    // the link away again.
    m_pLink = std::make_shared<CTradeLink>(handle);
  }
  FindTrafficMonitor();
  ProxyInfo proxy{};
  // The proxy has to be set on the handle before the connect that uses it. A record whose use flag
  // is off is passed over, and the connect goes out directly.
  if (GetProxyRecord(proxy) && proxy.bUseProxy) {
    if (CorvelJYAPI::twei_set_proxy(handle, proxy.nProxyKind, FieldText(proxy.szProxyHost).c_str(),
                                    proxy.nProxyPort, FieldText(proxy.szUserName).c_str(),
                                    FieldText(proxy.szPassword).c_str(), 0) < 0) {
      OnEvent(CONNECTOR_EVENT_PROXY_REFUSED);
      CloseConn();
      return 0;
    }
  }
  if (CorvelJYAPI::twei_connect(handle, kTradeConnectTimeoutSeconds) < 0) {
    OnEvent(CONNECTOR_EVENT_CONNECT_FAILED);
    CloseConn();
    return 0;
  }
  // A connection without its threads could never answer: it counts as failed.
  if (!StartThreads()) {
    CloseConn();
    return 0;
  }
  return 1;
}

void CTradeConnector::CloseConn() {
  // The threads stop before the connection goes: they may be inside the library with it.
  CMessageConnector::CloseConn();
  std::shared_ptr<CTradeLink> link;
  {
    qx::CsLock lock(m_csLink);
    // Moved out under the lock but released at the end of the function, so that destroying the
    // handle does not run inside m_csLink.
    link = std::move(m_pLink);
  }
}

std::string& CTradeConnector::GetLocalMac(std::string& out) {
  out.clear();
  std::shared_ptr<CTradeLink> link = CurrentLink();
  if (!link || !CorvelJYAPI::QX_GetConnInfo) return out;
  char buffer[128] = {};
  int length = sizeof buffer;
  if (CorvelJYAPI::QX_GetConnInfo(link->Handle(), TW_CONN_INFO_LOCAL_ADDRESS, buffer, &length) > 0) {
    // Cut at the first zero or at the end of the buffer, so neither a terminator nor the returned
    // length is relied on.
    out.assign(buffer, strnlen(buffer, sizeof buffer));
  }
  return out;
}

// Parses the message anew on each call and frees the parsed form before returning. -1 stands for
// no data, an unbound library, bytes that do not parse and a header that is not there; a header
// that really holds -1 looks the same to the callers.
int CTradeConnector::HeaderValue(const void* data, int length, int index) {
  if (!data || length <= 0 || !CorvelJYAPI::IsLoaded()) return -1;
  void* message = CorvelJYAPI::twpm_create_pm();
  if (!message) return -1;
  int value = -1;
  if (CorvelJYAPI::twpm_parse_proto_mesg(message, data, length) == 0) {
    int found = 0;
    if (CorvelJYAPI::twpm_get_header_value(message, index, &found) >= 0) value = found;
  }
  CorvelJYAPI::twpm_destroy_pm(message);
  return value;
}

int CTradeConnector::GetRequestKey(const void* data, int length) {
  return HeaderValue(data, length, kTradeHeaderRequestKey);
}

int CTradeConnector::GetFunctionId(const void* data, int length) {
  return HeaderValue(data, length, kTradeHeaderFunctionId);
}

int CTradeConnector::QueueRequest(const void* request, int length) {
  if (!request || length <= 0) return -1;
  const int key = GetRequestKey(request, length);
  // A reply is matched to its caller by key, so a message with key 0 or without one could never be
  // answered and is refused before it is copied.
  if (key == 0 || key == -1) return -1;
  PacketBuffer item;
  if (!CopyMessage(item, request, length, key)) return -1;
  // Comes before the message is queued: once it is queued the reply may arrive at any moment, and
  // the key must be expected by then.
  ExpectReply(key);
  QueueMessage(std::move(item));
  return key;
}

int CTradeConnector::AsyncSend(const void* request, int length, int timeoutMs) {
  if (!request || length <= 0) return -1;
  const int key = GetRequestKey(request, length);
  PacketBuffer item;
  // Unlike in QueueRequest, a key of 0 or -1 is let through here, since nobody waits for the
  // answer.
  if (!CopyMessage(item, request, length, key)) return -1;
  // Before the request goes out, so that its answer cannot come first.
  if (timeoutMs != -1) AddPendingRequest(key, timeoutMs);
  QueueMessage(std::move(item));
  return 0;
}

void CTradeConnector::OnReceiveData(const void* data, int length) {
  PacketBuffer message;
  if (!CopyMessage(message, data, length, 0)) return;
  RouteMessage(std::move(message));
}

void CTradeConnector::RouteMessage(PacketBuffer&& message) {
  const int key = GetRequestKey(message.data, message.length);
  // Ends the deadline before the message is handed on, so that a request whose answer is being
  // delivered is not reported as timed out as well. A message without a key gives -1, which is
  // never entered, so the call then changes nothing.
  RemovePendingRequest(key);
  RoutePacket(std::move(message), key);
}

void CTradeConnector::ReceiveProc() {
  // Held for the whole loop, which keeps the handle alive until this thread leaves it.
  std::shared_ptr<CTradeLink> link = CurrentLink();
  if (!link) return;
  void* handle = link->Handle();
  while (!StopRequested()) {
    try {
      int length = 0;
      // The call without a buffer asks only for the length of the next message. It waits at most
      // kTradeReadWaitMs, so a quiet connection returns here with 0 and the stop request is seen
      // within about 10 ms.
      if (CorvelJYAPI::twei_read_mesg(handle, nullptr, &length, kTradeReadWaitMs) < 0 || length < 0) {
        if (!StopRequested()) RaiseConnectionLost();
        break;
      }
      if (length == 0) continue;
      PacketBuffer message;
      // A message that cannot be held cannot be read past either.
      if (!message.AllocateForWrite(length)) {
        if (!StopRequested()) RaiseConnectionLost();
        break;
      }
      int filled = length;
      const int read = CorvelJYAPI::twei_read_mesg(handle, message.data, &filled, kTradeReadWaitMs);
      if (read < 0) {
        if (!StopRequested()) RaiseConnectionLost();
        break;
      }
      if (read == 0) continue;
      // The second read may give fewer bytes than were announced. With 100 announced and 60
      // filled, the length becomes 60 and the terminator goes to index 60, which is still inside
      // the buffer.
      if (filled > 0 && filled < length) {
        message.length = filled;
        message.data[filled] = 0;
      }
      ReportTraffic(message.data, message.length, reinterpret_cast<intptr_t>(handle), TRADE_MONITOR_RECEIVED,
                    TRADE_MONITOR_CHANNEL_TRADE);
      RouteMessage(std::move(message));
    } catch (...) {
      // An exception costs one message and not the connection: it is reported and the loop goes on
      // reading.
      OnEvent(CONNECTOR_EVENT_RECEIVE_EXCEPTION);
    }
  }
}

bool CTradeConnector::SendOne(PacketBuffer& item) {
  std::shared_ptr<CTradeLink> link = CurrentLink();
  // Taken away only by a close, which stops this thread first.
  if (!link) return false;
  const int result =
      CorvelJYAPI::twei_write_mesg(link->Handle(), item.data, item.length, kTradeWriteTimeoutMs);
  return AfterWrite(item, link->Handle(), result);
}

int CTradeConnector::SendWithoutWaiting(PacketBuffer& item) {
  std::shared_ptr<CTradeLink> link = CurrentLink();
  if (!link) return 0;
  const int result = CorvelJYAPI::twei_write_mesg(link->Handle(), item.data, item.length, 0);
  // 0 means the library did not take the message. It is not a loss here, so the queue is left
  // alone and the caller learns that the message still has to be sent; a negative result is a
  // loss.
  if (result == 0) return 0;
  return AfterWrite(item, link->Handle(), result) ? 1 : -1;
}

// Both write paths end here. From SendOne a result of 0 is a write that ran out its time-out, and
// it counts as a loss like a negative one; SendWithoutWaiting has already dealt with its own 0.
// The message is reported to the monitor whatever the result.
bool CTradeConnector::AfterWrite(PacketBuffer& item, void* handle, int result) {
  if (result <= 0) ClearSendQueue();
  ReportTraffic(item.data, item.length, reinterpret_cast<intptr_t>(handle), TRADE_MONITOR_SENT,
                TRADE_MONITOR_CHANNEL_TRADE);
  if (result > 0) return true;
  // During a close a failed write is expected and raises no loss.
  if (!StopRequested()) RaiseConnectionLost();
  return false;
}

void CTradeConnector::CallBackProc() {
  RunCallbackLoop();
}

void CTradeConnector::AddPendingRequest(int key, int timeoutMs) {
  // These two values mean that there is no usable key, so no later message could end such a
  // deadline.
  if (key == 0 || key == -1) return;
  {
    qx::CsLock lock(m_csPending);
    // A second request with the same key replaces the deadline of the first. A negative time-out
    // counts as 0 and falls due on the next pass.
    m_pending[static_cast<unsigned>(key)] = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
  }
  // The callback thread may be sleeping without limit or until a later deadline, and has to work
  // out its wait again. It is woken after the lock is released, since its pass takes the same
  // lock.
  WakeCallbackThread();
}

void CTradeConnector::RemovePendingRequest(int key) {
  qx::CsLock lock(m_csPending);
  m_pending.erase(static_cast<unsigned>(key));
}

int CTradeConnector::CollectPendingRequests(std::vector<unsigned>& out) {
  qx::CsLock lock(m_csPending);
  for (const auto& entry : m_pending) out.push_back(entry.first);
  m_pending.clear();
  return static_cast<int>(out.size());
}

void CTradeConnector::ResetState() {
  CMessageConnector::ResetState();
  qx::CsLock lock(m_csPending);
  m_pending.clear();
}

// Returns how long the callback thread may sleep. With the clock at 1000999 and a deadline of
// 1001000 nothing is due and the wait is 1; at 1001000 the key is due.
DWORD CTradeConnector::OnCallbackPass() {
  std::vector<unsigned> due;
  DWORD wait = INFINITE;
  {
    qx::CsLock lock(m_csPending);
    if (m_pending.empty()) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (it->second <= now) {
        due.push_back(it->first);
        // Erased under the lock before anyone is told, so a key is reported once, and an answer
        // that comes later finds nothing left to remove.
        it = m_pending.erase(it);
      } else {
        // Capped at INT_MAX so that a distant deadline fits the narrower type and cannot be
        // mistaken for INFINITE. The thread then wakes early and simply computes the rest.
        wait = std::min<DWORD>(wait, static_cast<DWORD>(std::min<ULONGLONG>(it->second - now, INT_MAX)));
        ++it;
      }
    }
  }
  // The callbacks run after the lock is released, so they may send again and add deadlines. An
  // exception from one notice does not keep the remaining keys from being told.
  for (unsigned key : due) {
    try {
      // No data: the notice says only that the key's time is up.
      RecvNotice notice{static_cast<int>(key), this, 0, 0, nullptr};
      NotifyRecvCallbacks(reinterpret_cast<const char*>(&notice), static_cast<int>(sizeof notice));
    } catch (...) {
      OnEvent(CONNECTOR_EVENT_CALLBACK_EXCEPTION);
    }
  }
  return wait;
}

// ---- session-token check ----

int CTradeConnector::CheckSessionToken(const HANDLE waitHandles[2]) {
  std::string token;
  if (!WaitForSessionToken(waitHandles, token)) return 0;
  CTradePacker packer;
  void* message = packer.GetHandle();
  if (!message || !CorvelJYAPI::twpm_push_back_proto_unit) return 0;
  const SessionCheckSettings settings = GetSessionCheckSettings();
  CorvelJYAPI::twpm_set_header_value(message, kTradeHeaderFunctionId, kSessionCheckFunctionId);
  for (int index = 1; index <= 5; ++index) CorvelJYAPI::twpm_set_header_value(message, index, 0);
  if (CorvelJYAPI::twpm_push_back_proto_unit(message, 3, "cookie", token.c_str(),
                                             static_cast<int>(token.size())) < 0 ||
      CorvelJYAPI::twpm_push_back_proto_unit(message, 3, "account", settings.account.c_str(),
                                             static_cast<int>(settings.account.size())) < 0) {
    return 0;
  }
  // The loop above stops at header 5, so the key is set here, with a fresh number that lets
  // SendRcv find this reply among others.
  CorvelJYAPI::twpm_set_header_value(message, kTradeHeaderRequestKey, GetNextRequestId());
  char* request = nullptr;
  int length = 0;
  try {
    request = packer.Compose(&length);
  } catch (const std::exception&) {
    // A failed compose throws; here it becomes the same plain 0 as the other failures.
    request = nullptr;
  }
  if (!request) return 0;
  void* reply = nullptr;
  int replyLength = 0;
  const int sent = SendRcv(request, length, GetSessionCheckTiming().replyTimeoutMs, &reply, &replyLength);
  free(request);
  if (sent != 0) return 0;
  const int function = HeaderValue(reply, replyLength, kTradeHeaderFunctionId);
  // HeaderValue gives -1 for a missing header, so this asks whether both are present and not what
  // they hold.
  const bool answered = HeaderValue(reply, replyLength, kTradeHeaderRequestKey) != -1 &&
                        HeaderValue(reply, replyLength, kTradeHeaderAnswer) != -1;
  // The headers have to be read before this point, since they are parsed from the reply's bytes.
  // The request came from Compose and is released with free, the reply from SendRcv and goes back
  // through FreeBuffer.
  FreeBuffer(reply);
  return answered && function == kSessionCheckFunctionId ? 1 : 0;
}
