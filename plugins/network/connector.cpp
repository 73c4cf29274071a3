#include "plugins/network/connector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "common/host_lookup.h"
#include "common/module_logger.h"
#include "interfaces/dualnet.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "plugins/network/local_mac.h"
#include "plugins/network/module_pin.h"
#include "plugins/network/site_registry.h"

#include "platform/window.h"

namespace {

struct WorkerParam {
  CConnector* connector;
  unsigned generation;
};

// The connector and run a worker thread serves.
thread_local const CConnector* t_pWorkerOwner = nullptr;
thread_local unsigned t_nWorkerGeneration = 0;
// The receive thread's packets for the callbacks, queued once per read.
thread_local const CConnector* t_pBatchOwner = nullptr;
thread_local std::vector<PacketBuffer>* t_pCallbackBatch = nullptr;
// The receive thread's buffers and read chunks ready for reuse, and the
// chunk of the read being handled.
thread_local std::vector<char*>* t_pSpareBuffers = nullptr;
thread_local std::vector<RecvChunk*>* t_pSpareChunks = nullptr;
thread_local RecvChunk* t_pCurrentChunk = nullptr;

using Clock = std::chrono::steady_clock;

// A wait that is about to end is spent polling rather than sleeping: a
// thread woken from sleep costs far more than this.
constexpr auto kPollBeforeSleep = std::chrono::microseconds(50);

template <class Ready>
void PollBriefly(Ready ready) {
  const auto until = Clock::now() + kPollBeforeSleep;
  for (int i = 1;; ++i) {
    if (ready()) return;
    if ((i & 63) == 0 && Clock::now() >= until) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// poll() on one socket for `events` up to timeoutMs, restarted after
// signals: 1 ready, 0 time-out, -1 error.
int PollSocket(SOCKET s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// The IPv6 connect library's function, loaded from the installation folder
// and kept. NULL when the library or its export is missing; libraryMissing
// tells which.
PFN_yfzt_connect_to_ipv6 DualnetConnectFunction(bool& libraryMissing) {
  static std::atomic<PFN_yfzt_connect_to_ipv6> s_pfnConnect{nullptr};
  libraryMissing = false;
  if (auto fn = s_pfnConnect.load()) return fn;
  HMODULE module = LoadLibraryA("Dualnet.dll");
  if (!module) {
    libraryMissing = true;
    return nullptr;
  }
  auto fn = reinterpret_cast<PFN_yfzt_connect_to_ipv6>(GetProcAddress(module, "yfzt_connect_to_ipv6"));
  if (!fn) {
    FreeLibrary(module);
    return nullptr;
  }
  s_pfnConnect.store(fn);
  return fn;
}

}  // namespace

CConnector::CConnector(PFN_NotifyCallback noticeCallback) : m_pfnNotice(noticeCallback) {
  for (CRITICAL_SECTION* cs : {&m_csRequestId, &m_csSession, &m_csCallbackList, &m_csSend, &m_csCallback,
                               &m_csWaiting, &m_csGateway, &m_csSocket}) {
    InitializeCriticalSection(cs);
  }
  m_hSendEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_hCallbackEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig"))
    m_pNetConfig = config->GetNetConfig();
}

CConnector::~CConnector() {
  ClearSendQueue();
  for (HANDLE h : {m_hReceiveThread, m_hSendThread, m_hCallBackThread}) {
    if (h) CloseHandle(h);
  }
  for (HANDLE h : {m_hSendEvent, m_hCallbackEvent, m_hStopEvent}) {
    if (h) CloseHandle(h);
  }
  // Every thread has let go of the object by now.
  if (m_socket != INVALID_SOCKET) close(m_socket);
  CloseRetiredSockets();
  for (char* buffer : m_spareBuffers) free(buffer);
  for (RecvChunk* chunk : m_spareChunks) free(chunk);
  for (CRITICAL_SECTION* cs : {&m_csRequestId, &m_csSession, &m_csCallbackList, &m_csSend, &m_csCallback,
                               &m_csWaiting, &m_csGateway, &m_csSocket}) {
    DeleteCriticalSection(cs);
  }
}

void CConnector::Destroy() {
  OnDestroy();
  CloseConn();
  Release();
}

void CConnector::AddRef() {
  m_nRefs.fetch_add(1, std::memory_order_relaxed);
}

void CConnector::Release() {
  if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---- requests, queues and callbacks ----

int CConnector::SendRcv(const void*, int, int, void**, int*) {
  return -1;
}

int CConnector::AsyncSend(const void*, int, int) {
  return -1;
}

void CConnector::FreeBuffer(void* buffer) {
  free(buffer);
}

int CConnector::AddRecvCallback(PFN_RecvCallback callback) {
  qx::CsLock lock(&m_csCallbackList);
  if (std::find(m_recvCallbacks.begin(), m_recvCallbacks.end(), callback) == m_recvCallbacks.end()) {
    m_recvCallbacks.push_back(callback);
  }
  return 0;
}

int CConnector::RemoveRecvCallback(PFN_RecvCallback callback) {
  qx::CsLock lock(&m_csCallbackList);
  auto it = std::find(m_recvCallbacks.begin(), m_recvCallbacks.end(), callback);
  if (it != m_recvCallbacks.end()) m_recvCallbacks.erase(it);
  return 0;
}

int CConnector::ClearRecvCallbacks() {
  qx::CsLock lock(&m_csCallbackList);
  m_recvCallbacks.clear();
  return 0;
}

std::string& CConnector::GetLastErrorText(std::string& out) {
  std::lock_guard<std::mutex> lock(m_mxLastError);
  out = m_strLastError;
  return out;
}

void CConnector::SetLastErrorText(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mxLastError);
  m_strLastError = text;
}

int CConnector::GetServerType() {
  return m_nServerType;
}

void CConnector::SetServerType(int serverType) {
  m_nServerType = serverType;
}

int CConnector::GetNextRequestId() {
  qx::CsLock lock(&m_csRequestId);
  const int before = m_nRequestId;
  // 1 ... INT_MAX, INT_MIN ... -2, then 1 again: never 0 or -1.
  m_nRequestId = before == -2 ? 1 : static_cast<int>(static_cast<unsigned>(before) + 1u);
  return m_nRequestId;
}

int CConnector::GetSessionValue() {
  qx::CsLock lock(&m_csSession);
  return m_nSessionValue;
}

ConnectInfo* CConnector::GetSiteRecord() {
  return &m_site;
}

std::string& CConnector::GetSiteName(std::string& out) {
  out = m_site.szSiteName;
  return out;
}

std::string& CConnector::GetLoginText(std::string& out) {
  out.clear();
  return out;
}

bool CConnector::Login(const std::string&, const std::string&) {
  return false;
}

void CConnector::NotifyRecvCallbacks(const char* notice, int size) {
  qx::CsLock lock(&m_csCallbackList);
  // A callback may add or remove callbacks (the lock is re-entrant): walk a
  // copy and skip the ones removed meanwhile.
  constexpr size_t kInline = 8;
  PFN_RecvCallback inlineCopy[kInline];
  std::vector<PFN_RecvCallback> heapCopy;
  const size_t count = m_recvCallbacks.size();
  PFN_RecvCallback* copy = inlineCopy;
  if (count > kInline) {
    heapCopy = m_recvCallbacks;
    copy = heapCopy.data();
  } else {
    std::copy(m_recvCallbacks.begin(), m_recvCallbacks.end(), inlineCopy);
  }
  for (size_t i = 0; i < count; ++i) {
    if (StopRequested()) break;
    if (i > 0 &&
        std::find(m_recvCallbacks.begin(), m_recvCallbacks.end(), copy[i]) == m_recvCallbacks.end()) {
      continue;
    }
    copy[i](notice, size);
  }
}

void CConnector::AddPendingRequest(int key, int timeoutMs) {
  if (key == 0 || key == -1) return;
  {
    qx::CsLock lock(&m_csCallback);
    m_pendingRequests[static_cast<unsigned>(key)] = GetTickCount() + static_cast<DWORD>(timeoutMs);
  }
  SetEvent(m_hCallbackEvent);
}

void CConnector::RemovePendingRequest(int key) {
  qx::CsLock lock(&m_csCallback);
  m_pendingRequests.erase(static_cast<unsigned>(key));
}

int CConnector::CollectPendingRequests(std::vector<unsigned>& out) {
  qx::CsLock lock(&m_csCallback);
  for (const auto& entry : m_pendingRequests) out.push_back(entry.first);
  m_pendingRequests.clear();
  return static_cast<int>(out.size());
}

int CConnector::GetRequestKey(const void*, int) {
  return -1;
}

void CConnector::OnReceiveData(const void*, int) {}

void CConnector::OnPacket(PacketBuffer&) {}

void CConnector::OnEvent(int) {}

void CConnector::ReceiveProc() {}

void CConnector::SendProc() {}

void CConnector::CallBackProc() {}

int CConnector::QueueRequest(const void*, int) {
  return -1;
}

int CConnector::WaitReply(void**, int*, int, int) {
  return -1;
}

int CConnector::RecvRaw(char*, int, int) {
  return 0;
}

int CConnector::SendRaw(const char*, int, int) {
  return 0;
}

void CConnector::ResetState() {
  {
    qx::CsLock lock(&m_csCallbackList);
    m_recvCallbacks.clear();
  }
  {
    qx::CsLock lock(&m_csRequestId);
    m_nRequestId = 0;
  }
  {
    qx::CsLock lock(&m_csWaiting);
    m_waitingKeys.clear();
    m_nWaitingKeys.store(0);
  }
  ClearSendQueue();
  {
    qx::CsLock lock(&m_csCallback);
    m_callbackQueue.clear();
    m_nCallbackQueued.store(0);
    // Deadlines of the last connection mean nothing on the next one.
    m_pendingRequests.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_mxReply);
    m_replyQueue.clear();
  }
}

bool CConnector::IsConnected() {
  qx::CsLock lock(&m_csSocket);
  return m_socket != INVALID_SOCKET;
}

SOCKET CConnector::CurrentSocket() {
  qx::CsLock lock(&m_csSocket);
  return m_socket;
}

int CConnector::ClearSendQueue() {
  qx::CsLock lock(&m_csSend);
  m_sendQueue.clear();
  return 0;
}

void CConnector::SendOwnerNotice(int code) {
  if (!m_pfnNotice) return;
  ConnectNotify notify{this, code, m_nServerType};
  m_pfnNotice(&notify);
}

void CConnector::RaiseConnectionLost() {
  if (!m_bLossReported.exchange(true)) OnEvent(CONNECTOR_EVENT_CONNECTION_LOST);
}

void CConnector::EnqueueSend(PacketBuffer&& item) {
  bool wake;
  {
    qx::CsLock lock(&m_csSend);
    if (m_sendQueue.empty() && !m_bSendInFlight && !m_bStopping.load()) {
      // Nothing ahead of it: what the socket takes without waiting goes out
      // now, on the caller's thread, which never blocks on the socket.
      const int sent = SendRaw(item.data, std::min(item.length, kSocketChunkSize), 0);
      if (sent > 0) item.position = sent;
      if (item.position == item.length) return;
    }
    // The send thread empties the queue before it waits, so it needs waking
    // only when the queue was empty.
    wake = m_sendQueue.empty();
    m_sendQueue.push_back(std::move(item));
  }
  if (wake) SetEvent(m_hSendEvent);
}

void CConnector::AddWaitingKey(int key) {
  qx::CsLock lock(&m_csWaiting);
  m_waitingKeys.push_back(key);
  m_nWaitingKeys.store(static_cast<int>(m_waitingKeys.size()));
}

void CConnector::RoutePacket(PacketBuffer&& packet, int key) {
  packet.requestKey = key;
  packet.position = 0;
  bool awaited = false;
  if (m_nWaitingKeys.load() > 0) {
    qx::CsLock waiting(&m_csWaiting);
    auto it = std::find(m_waitingKeys.begin(), m_waitingKeys.end(), key);
    if (it != m_waitingKeys.end()) {
      m_waitingKeys.erase(it);
      m_nWaitingKeys.store(static_cast<int>(m_waitingKeys.size()));
      awaited = true;
      // A reply is handed to its caller: it needs data of its own.
      if (!packet.MakeOwned()) return;
      // Queued before the waiting lock is left, so that a waiter giving up
      // finds either its key or its reply.
      std::lock_guard<std::mutex> reply(m_mxReply);
      m_replyQueue.push_back(std::move(packet));
      m_nRepliesQueued.fetch_add(1);
    }
  }
  if (awaited) {
    m_cvReply.notify_all();
    return;
  }
  QueueCallbackItem(std::move(packet));
}

void CConnector::QueueCallbackItem(PacketBuffer&& packet) {
  if (t_pBatchOwner == this) {
    t_pCallbackBatch->push_back(std::move(packet));
    return;
  }
  std::vector<PacketBuffer> one;
  one.push_back(std::move(packet));
  QueueCallbackItems(one);
}

bool CConnector::AllocatePacket(PacketBuffer& packet, int length) {
  if (t_pBatchOwner != this || length <= 0 || length >= kReusedBufferSize)
    return packet.AllocateForWrite(length);
  char* buffer;
  if (!t_pSpareBuffers->empty()) {
    buffer = t_pSpareBuffers->back();
    t_pSpareBuffers->pop_back();
  } else {
    buffer = static_cast<char*>(malloc(kReusedBufferSize));
    if (!buffer) return false;
  }
  packet.Allocate(0);
  buffer[length] = 0;
  packet.data = buffer;
  packet.length = length;
  packet.capacity = kReusedBufferSize;
  return true;
}

bool CConnector::SliceReceived(PacketBuffer& packet, const void* data, int length) {
  RecvChunk* chunk = t_pBatchOwner == this ? t_pCurrentChunk : nullptr;
  if (!chunk || length <= 0) return false;
  const char* begin = static_cast<const char*>(data);
  if (begin < chunk->bytes || begin + length > chunk->bytes + kRecvChunkSize) return false;
  packet.Slice(chunk, static_cast<int>(begin - chunk->bytes), length);
  return true;
}

void CConnector::QueueCallbackItems(std::vector<PacketBuffer>& packets) {
  if (packets.empty()) return;
  // Packets that lie in the read just handled get their terminator now: the
  // byte after each is one the de-framer has consumed already.
  for (PacketBuffer& packet : packets) {
    if (packet.chunk) packet.data[packet.length] = 0;
  }
  bool wake;
  {
    qx::CsLock lock(&m_csCallback);
    if (!m_pendingRequests.empty()) {
      for (const auto& packet : packets) m_pendingRequests.erase(static_cast<unsigned>(packet.requestKey));
    }
    for (auto& packet : packets) m_callbackQueue.push_back(std::move(packet));
    if (t_pBatchOwner == this) {
      if (t_pSpareBuffers->size() < 64 && !m_spareBuffers.empty()) {
        t_pSpareBuffers->insert(t_pSpareBuffers->end(), m_spareBuffers.begin(), m_spareBuffers.end());
        m_spareBuffers.clear();
      }
      if (t_pSpareChunks->empty() && !m_spareChunks.empty()) t_pSpareChunks->swap(m_spareChunks);
    }
    // The callback thread is woken only when it sleeps: while it works it
    // looks at the queue again before it waits.
    wake = m_bCallbackThreadAsleep;
    m_bCallbackThreadAsleep = false;
  }
  // A hint for the callback thread, given once the lock is free for it.
  m_nCallbackQueued.fetch_add(static_cast<int>(packets.size()), std::memory_order_release);
  packets.clear();
  if (wake) SetEvent(m_hCallbackEvent);
}

bool CConnector::TakeReplyLocked(int key, void** reply, int* replyLength) {
  for (auto it = m_replyQueue.begin(); it != m_replyQueue.end(); ++it) {
    if (it->data && it->length > 0 && it->requestKey == key) {
      const int length = it->length;
      char* data = it->Release();
      m_replyQueue.erase(it);
      if (reply) {
        *reply = data;
      } else {
        free(data);
      }
      if (replyLength) *replyLength = length;
      return true;
    }
  }
  return false;
}

bool CConnector::AbandonWait(int key, bool take, void** reply, int* replyLength) {
  qx::CsLock waiting(&m_csWaiting);
  {
    std::lock_guard<std::mutex> lock(m_mxReply);
    // A reply of the key came meanwhile: the router has withdrawn the key already.
    if (TakeReplyLocked(key, take ? reply : nullptr, take ? replyLength : nullptr)) return take;
  }
  auto it = std::find(m_waitingKeys.begin(), m_waitingKeys.end(), key);
  if (it != m_waitingKeys.end()) m_waitingKeys.erase(it);
  m_nWaitingKeys.store(static_cast<int>(m_waitingKeys.size()));
  return false;
}

int CConnector::WaitForReply(void** reply, int* replyLength, int timeoutMs, int key,
                             const std::atomic<bool>& closing) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  const unsigned stopCount = m_nStopCount.load();
  bool polled = false;
  std::unique_lock<std::mutex> lock(m_mxReply);
  for (;;) {
    if (closing.load() || m_bStopping.load() || m_nStopCount.load() != stopCount) {
      // The connection is closing: the wait fails at once and its reply, if
      // one comes, is not kept for anyone.
      lock.unlock();
      AbandonWait(key, false, nullptr, nullptr);
      if (replyLength) *replyLength = 0;
      return -1;
    }
    if (TakeReplyLocked(key, reply, replyLength)) return 0;
    if (!polled) {
      polled = true;
      const unsigned seen = m_nRepliesQueued.load();
      lock.unlock();
      PollBriefly([&] { return m_nRepliesQueued.load() != seen || closing.load() || m_bStopping.load(); });
      lock.lock();
      continue;
    }
    if (Clock::now() >= deadline) {
      lock.unlock();
      // The key is withdrawn, so that a late reply goes to the receive
      // callbacks instead of waiting forever in the reply queue.
      if (AbandonWait(key, true, reply, replyLength)) return 0;
      if (replyLength) *replyLength = 0;
      OnEvent(CONNECTOR_EVENT_TIMEOUT);
      return -1;
    }
    m_cvReply.wait_until(lock, deadline);
  }
}

// ---- connect ----

int CConnector::Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy, intptr_t connectArg) {
  if (!site) return 0;
  m_site = *site;
  TerminateTextFields(m_site);
  m_bHasProxy = proxy != nullptr;
  if (proxy) {
    m_proxy = *proxy;
    TerminateTextFields(m_proxy);
  }
  m_nServerType = serverType;
  return Connect(connectArg);
}

int CConnector::Connect(intptr_t) {
  if (IsConnected()) return 1;
  bool connected;
  if (!m_bHasProxy || (!m_proxy.bUseProxy && !m_proxy.bUseGateway)) {
    connected = ConnectTo(m_site.szAddress, m_site.wPort);
  } else if (m_proxy.bUseGateway) {
    connected = ProxyGreenWay(m_proxy.szGatewayHost, m_proxy.nGatewayPort, m_site.szAddress, m_site.wPort);
  } else {
    connected =
        ConnectTo(m_proxy.szProxyHost, m_proxy.nProxyPort) && ProxyHandshake(m_site.szAddress, m_site.wPort);
  }
  // A connection without its threads could never answer: it counts as failed.
  if (connected && StartThreads()) return 1;
  CloseConn();
  return 0;
}

bool CConnector::ConnectTo(const char* host, int port) {
  if (IsConnected()) return false;
  if (!host) host = "";
  int result = 2;
  SOCKET libSocket = INVALID_SOCKET;
  bool libraryMissing = false;
  PFN_yfzt_connect_to_ipv6 connect6 = DualnetConnectFunction(libraryMissing);
  if (libraryMissing) QXLOG(LOG_LEVEL_INFO, "LoadDualnet.dll fail");
  if (connect6) {
    result = connect6(host, port, &libSocket);
    if (result == 0) {
      OnEvent(CONNECTOR_EVENT_CONNECT_FAILED);
      if (libSocket >= 0) close(libSocket);
      libSocket = INVALID_SOCKET;
    }
  }
  QXLOG(LOG_LEVEL_INFO, "connectRet=%d", result);
  if (result == 0) return false;
  if (result == 1 && libSocket >= 0) {
    qx::CsLock lock(&m_csSocket);
    m_socket = libSocket;
    return true;
  }
  // Any other answer (not available, or not a result the library defines)
  // falls back to IPv4.
  if (libSocket >= 0) close(libSocket);

  SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (!inet_aton(host, &address.sin_addr)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
      OnEvent(CONNECTOR_EVENT_CONNECT_FAILED);
      close(s);
      return false;
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(s);
    return false;
  }
  bool connected = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    int timeoutMs = m_pNetConfig ? m_pNetConfig->GetConnectTimeout() : 0;
    if (timeoutMs < 1) timeoutMs = kDefaultConnectTimeoutMs;
    // The wait runs in whole seconds.
    if (PollSocket(s, POLLOUT, timeoutMs / 1000 * 1000) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      connected = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
  if (!connected) {
    OnEvent(CONNECTOR_EVENT_CONNECT_FAILED);
    close(s);
    return false;
  }
  qx::CsLock lock(&m_csSocket);
  m_socket = s;
  return true;
}

bool CConnector::ProxyGreenWay(const char*, int, const char*, int) {
  // Connections through the gateway program are not available yet.
  return false;
}

bool CConnector::ProxyHandshake(const char*, int) {
  // Proxy handshakes are not available yet: a connect through a proxy fails.
  return false;
}

int CConnector::TestProxy(const ProxyInfo* proxy) {
  if (!proxy || !proxy->bUseProxy) return 0;
  ConnectTo(proxy->szProxyHost, proxy->nProxyPort);
  m_proxy = *proxy;
  TerminateTextFields(m_proxy);
  m_bHasProxy = true;
  return ProxyHandshake(m_proxy.szProxyHost, m_proxy.nProxyPort) ? 1 : 0;
}

void CConnector::CloseConn() {
  {
    qx::CsLock lock(&m_csSocket);
    if (m_socket != INVALID_SOCKET) {
      shutdown(m_socket, SHUT_RDWR);
      m_retiredSockets.push_back(m_socket);
      m_socket = INVALID_SOCKET;
    }
  }
  StopThreads();
}

void CConnector::CloseRetiredSockets() {
  std::vector<SOCKET> sockets;
  {
    qx::CsLock lock(&m_csSocket);
    sockets.swap(m_retiredSockets);
  }
  for (SOCKET s : sockets) close(s);
}

std::string& CConnector::GetLocalMac(std::string& out) {
  std::string local;
  const SOCKET s = CurrentSocket();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (s != INVALID_SOCKET && getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      address.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) local = text;
  }
  out = LookupAdapterMac(local);
  if (out.empty()) out = "005056C00008";
  return out;
}

// ---- threads ----

bool CConnector::StopRequested() const {
  if (m_bStopping.load()) return true;
  return t_pWorkerOwner == this && t_nWorkerGeneration != m_nGeneration.load();
}

unsigned CConnector::RunWorker(void* param, void (CConnector::*proc)()) {
  auto* worker = static_cast<WorkerParam*>(param);
  CConnector* self = worker->connector;
  t_pWorkerOwner = self;
  t_nWorkerGeneration = worker->generation;
  delete worker;
  (self->*proc)();
  t_pWorkerOwner = nullptr;
  // The thread's own reference: the last one frees the connector.
  self->Release();
  return 1;
}

unsigned CConnector::ReceiveThreadProc(void* param) {
  auto* self = static_cast<WorkerParam*>(param)->connector;
  QX_FUNC_TRACE("ServerType:%d", self->m_nServerType);
  return RunWorker(param, &CConnector::ReceiveProc);
}

unsigned CConnector::SendThreadProc(void* param) {
  auto* self = static_cast<WorkerParam*>(param)->connector;
  QX_FUNC_TRACE("ServerType:%d", self->m_nServerType);
  return RunWorker(param, &CConnector::SendProc);
}

unsigned CConnector::CallBackThreadProc(void* param) {
  auto* self = static_cast<WorkerParam*>(param)->connector;
  QX_FUNC_TRACE("ServerType:%d", self->m_nServerType);
  return RunWorker(param, &CConnector::CallBackProc);
}

bool CConnector::StartWorker(HANDLE& handle, unsigned (*proc)(void*)) {
  if (handle) {
    OnEvent(CONNECTOR_EVENT_THREAD_RUNNING);
    return false;
  }
  if (!IsConnected()) {
    OnEvent(CONNECTOR_EVENT_NOT_CONNECTED);
    return false;
  }
  auto* param = new WorkerParam{this, m_nGeneration.load()};
  AddRef();
  unsigned id = 0;
  uintptr_t thread = _beginthreadex(nullptr, 0, proc, param, CREATE_SUSPENDED, &id);
  if (!thread) {
    delete param;
    Release();
    OnEvent(CONNECTOR_EVENT_THREAD_START_FAILED);
    return false;
  }
  handle = reinterpret_cast<HANDLE>(thread);
  ResumeThread(handle);
  return true;
}

bool CConnector::StartThreads() {
  ResetState();
  ResetEvent(m_hStopEvent);
  m_bStopping.store(false);
  m_bLossReported.store(false);
  // A new run, unless threads of the current one are still held (starting
  // then fails with event 6 and leaves them running).
  if (!m_hSendThread && !m_hReceiveThread && !m_hCallBackThread) m_nGeneration.fetch_add(1);
  return StartWorker(m_hSendThread, &CConnector::SendThreadProc) &&
         StartWorker(m_hReceiveThread, &CConnector::ReceiveThreadProc) &&
         StartWorker(m_hCallBackThread, &CConnector::CallBackThreadProc);
}

bool CConnector::StopWorker(HANDLE& handle) {
  if (!handle) return true;
  HANDLE thread = handle;
  handle = nullptr;
  bool ended = false;
  if (GetThreadId(thread) == GetCurrentThreadId()) {
    // Stopped from its own thread (a receive callback closing the
    // connection): it leaves when the call returns.
  } else if (WaitForSingleObject(thread, m_dwThreadStopWait) == WAIT_OBJECT_0) {
    ended = true;
  } else {
    QXLOG(LOG_LEVEL_ERROR, "通讯线程%u毫秒内未退出，不再等待！ServerType=%d", m_dwThreadStopWait,
          m_nServerType);
    PinModule();
  }
  CloseHandle(thread);
  return ended;
}

bool CConnector::StopCallBackThread() {
  if (!m_hCallBackThread) return true;
  if (GetThreadId(m_hCallBackThread) == GetCurrentThreadId()) return StopWorker(m_hCallBackThread);
  HANDLE thread = m_hCallBackThread;
  m_hCallBackThread = nullptr;
  const auto deadline = Clock::now() + std::chrono::milliseconds(m_dwThreadStopWait);
  // The thread empties its queue without calling the callbacks any more; a
  // callback still running may wait for this thread (a message sent to one of
  // its windows), which therefore keeps handling its own messages until the
  // thread has ended, also once the queue is empty.
  // A quit request taken meanwhile is put back for the thread's own loop.
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    DWORD r =
        MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(RemainingMs(deadline)), QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      DispatchMessageA(&msg);
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  bool ended = WaitForSingleObject(thread, static_cast<DWORD>(RemainingMs(deadline))) == WAIT_OBJECT_0;
  if (!ended) {
    QXLOG(LOG_LEVEL_ERROR, "通讯线程%u毫秒内未退出，不再等待！ServerType=%d", m_dwThreadStopWait,
          m_nServerType);
    PinModule();
  }
  CloseHandle(thread);
  return ended;
}

void CConnector::StopThreads() {
  m_bStopping.store(true);
  m_nStopCount.fetch_add(1);
  SetEvent(m_hStopEvent);
  { std::lock_guard<std::mutex> lock(m_mxReply); }
  m_cvReply.notify_all();
  {
    // Wakes a receive or send blocked on a connection that is still open.
    qx::CsLock lock(&m_csSocket);
    if (m_socket != INVALID_SOCKET) shutdown(m_socket, SHUT_RDWR);
  }
  bool ended = StopWorker(m_hSendThread);
  ended = StopWorker(m_hReceiveThread) && ended;
  StopCallBackThread();
  if (ended) CloseRetiredSockets();
}

void CConnector::RunReceiveLoop() {
  std::vector<PacketBuffer> batch;
  std::vector<char*> spareBuffers;
  std::vector<RecvChunk*> spareChunks;
  t_pBatchOwner = this;
  t_pCallbackBatch = &batch;
  t_pSpareBuffers = &spareBuffers;
  t_pSpareChunks = &spareChunks;
  RecvChunk* chunk = nullptr;
  while (!StopRequested()) {
    if (!chunk) {
      // A chunk whose packets are all delivered, or a new one.
      if (!spareChunks.empty()) {
        chunk = spareChunks.back();
        spareChunks.pop_back();
        chunk->refs.store(1);
      } else {
        chunk = static_cast<RecvChunk*>(malloc(sizeof(RecvChunk)));
        if (!chunk) break;
        new (chunk) RecvChunk;
      }
    }
    const int n = RecvRaw(chunk->bytes, kRecvChunkSize, kSocketIoWaitMs);
    if (n < 0) {
      if (!StopRequested() && IsConnected()) RaiseConnectionLost();
      break;
    }
    if (n == 0) continue;
    t_pCurrentChunk = chunk;
    try {
      OnReceiveData(chunk->bytes, n);
    } catch (...) {
      OnEvent(CONNECTOR_EVENT_RECEIVE_EXCEPTION);
    }
    t_pCurrentChunk = nullptr;
    QueueCallbackItems(batch);
    // The next read goes into the same chunk unless packets still point into it.
    if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      chunk->refs.store(1);
    } else {
      chunk = nullptr;
    }
  }
  if (chunk) free(chunk);
  t_pBatchOwner = nullptr;
  t_pCallbackBatch = nullptr;
  t_pSpareBuffers = nullptr;
  t_pSpareChunks = nullptr;
  for (char* buffer : spareBuffers) free(buffer);
  for (RecvChunk* spare : spareChunks) free(spare);
}

void CConnector::RunSendLoop() {
  HANDLE events[2] = {m_hSendEvent, m_hStopEvent};
  while (!StopRequested()) {
    PacketBuffer item;
    {
      qx::CsLock lock(&m_csSend);
      if (!m_sendQueue.empty()) {
        item = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        m_bSendInFlight = true;
      }
    }
    if (!item.data) {
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) break;
      continue;
    }
    const bool goOn = SendItem(item);
    {
      qx::CsLock lock(&m_csSend);
      m_bSendInFlight = false;
    }
    if (!goOn) break;
  }
}

bool CConnector::SendItem(PacketBuffer& item) {
  try {
    while (item.position < item.length) {
      if (StopRequested()) return false;
      const int chunk = std::min(item.length - item.position, kSocketChunkSize);
      const int sent = SendRaw(item.data + item.position, chunk, kSocketIoWaitMs);
      if (sent < 0) {
        ClearSendQueue();
        if (!StopRequested() && IsConnected()) RaiseConnectionLost();
        return false;
      }
      // Nothing sent: try again while the connection is open, never spin
      // on a closed one.
      if (sent == 0 && !IsConnected()) return false;
      item.position += sent;
    }
  } catch (...) {
    OnEvent(CONNECTOR_EVENT_SEND_EXCEPTION);
  }
  return true;
}

void CConnector::RunCallbackLoop() {
  HANDLE events[2] = {m_hCallbackEvent, m_hStopEvent};
  std::vector<PacketBuffer> items;
  std::vector<char*> reusable;
  std::vector<RecvChunk*> reusableChunks;
  for (;;) {
    PollBriefly(
        [this] { return m_nCallbackQueued.load(std::memory_order_relaxed) > 0 || m_bStopping.load(); });
    {
      qx::CsLock lock(&m_csCallback);
      items.swap(m_callbackQueue);
      // Buffers and chunks of delivered packets go back to the receive thread.
      const size_t room = kMaxSpareBuffers - std::min(kMaxSpareBuffers, m_spareBuffers.size());
      const size_t kept = std::min(room, reusable.size());
      m_spareBuffers.insert(m_spareBuffers.end(), reusable.begin(),
                            reusable.begin() + static_cast<std::ptrdiff_t>(kept));
      for (size_t i = kept; i < reusable.size(); ++i) free(reusable[i]);
      reusable.clear();
      for (RecvChunk* chunk : reusableChunks) {
        if (m_spareChunks.size() < kMaxSpareChunks) {
          m_spareChunks.push_back(chunk);
        } else {
          free(chunk);
        }
      }
      reusableChunks.clear();
      if (items.empty()) m_bCallbackThreadAsleep = true;
    }
    m_nCallbackQueued.fetch_sub(static_cast<int>(items.size()), std::memory_order_relaxed);
    if (items.empty()) {
      // Items queued before the stop are still taken out (not delivered).
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) break;
      continue;
    }
    bool superseded = false;
    for (PacketBuffer& item : items) {
      // A thread of an earlier run leaves the queue to the current one.
      superseded = t_pWorkerOwner == this && t_nWorkerGeneration != m_nGeneration.load();
      if (superseded) break;
      try {
        RecvNotice notice{item.requestKey, this, item.length, item.length, item.data};
        NotifyRecvCallbacks(reinterpret_cast<const char*>(&notice), static_cast<int>(sizeof notice));
      } catch (...) {
        OnEvent(CONNECTOR_EVENT_CALLBACK_EXCEPTION);
      }
      if (item.chunk) {
        RecvChunk* chunk = std::exchange(item.chunk, nullptr);
        item.data = nullptr;
        if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) reusableChunks.push_back(chunk);
      } else if (item.capacity == kReusedBufferSize) {
        reusable.push_back(item.Release());
      }
    }
    items.clear();
    if (superseded) break;
  }
  for (char* buffer : reusable) free(buffer);
  for (RecvChunk* chunk : reusableChunks) free(chunk);
}
