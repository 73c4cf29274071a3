#include "modules/network/connector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "libs/common/host_lookup.h"
#include "libs/common/install_paths.h"
#include "libs/common/module_logger.h"
#include "libs/common/process_utils.h"
#include "libs/common/thread_slot.h"
#include "libs/interfaces/dualnet.h"
#include "libs/platform/module.h"
#include "libs/platform/process.h"
#include "libs/platform/time.h"
#include "modules/network/local_mac.h"
#include "modules/network/poll_briefly.h"
#include "modules/network/proxy_handshake.h"
#include "modules/network/site_registry.h"

namespace {

struct WorkerParam {
  CConnector* connector;
  unsigned generation;
  CWorkerSet::Worker worker;
};

// What the receive thread of a connector works with.
struct ReceiveScratch {
  const CConnector* owner = nullptr;
  std::vector<PacketBuffer> batch;      // packets for the callbacks, queued once per read
  std::vector<char*> spareBuffers;      // buffers ready for reuse
  std::vector<RecvChunk*> spareChunks;  // read chunks ready for reuse
  RecvChunk* chunk = nullptr;           // the chunk of the read being handled
};
// The receive thread's scratch (in a thread slot, as the module keeps no
// thread_local storage).
const qx::CThreadSlot<ReceiveScratch*> g_receive;

// The scratch of the calling thread when it is the receive thread of `owner`.
ReceiveScratch* ReceiveScratchOf(const CConnector* owner) {
  ReceiveScratch* const scratch = g_receive.Get();
  return scratch && scratch->owner == owner ? scratch : nullptr;
}

// The connector whose read turn the calling thread holds, if any, and
// whether the thread runs that connector's de-framer now (a request made
// from there cannot read its reply itself).
const qx::CThreadSlot<const CConnector*> g_readTurn;
const qx::CThreadSlot<bool> g_deframing;

// How long a caller's read of the socket waits at most before it looks at
// its deadline and whether it is to stop.
constexpr auto kReadTurnSlice = std::chrono::milliseconds(50);

// Delivered packets whose held bytes go back to the receive side together.
constexpr int kReleaseRun = 16;

// What the receive thread, reading on, queues at most for a sleeping
// callback thread before it wakes it.
constexpr int kUnannouncedReadBytes = 4 * kRecvChunkSize;

// Kinds of the event-log throttle besides the event codes.
constexpr int kLogKindReceivePaused = -1;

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

// Held while the gateway program is looked for and started, so that two
// connectors never start it twice.
qx::CriticalSection g_csGateway;

// A handshake's I/O on a connector's socket. Each exchange (a request and
// the whole reply to it) is bounded by kSocketIoWaitMs on the tick source:
// a send begins the next exchange. The waits are slices, after each of
// which the deadline and the connection (a close or stop) are looked at.
class CConnectorHandshakeIo final : public IHandshakeIo {
 public:
  explicit CConnectorHandshakeIo(CConnector& connector) : m_connector(connector) { BeginExchange(); }

  bool SendAll(const void* data, int length) override {
    BeginExchange();
    const auto* p = static_cast<const char*>(data);
    for (int done = 0; done < length;) {
      const int slice = SliceMs();
      if (slice < 0) return false;
      const int n = m_connector.SendRaw(p + done, length - done, slice);
      if (n < 0 || (n == 0 && !m_connector.IsConnected())) return false;
      done += n;
    }
    return true;
  }

  bool RecvExact(void* buffer, int length) override {
    auto* p = static_cast<char*>(buffer);
    for (int done = 0; done < length;) {
      const int slice = SliceMs();
      if (slice < 0) return false;
      const int n = m_connector.RecvRaw(p + done, length - done, slice);
      if (n < 0) return false;
      done += n;
    }
    return true;
  }

 private:
  void BeginExchange() { m_deadline = GetTickCount64() + static_cast<uint64_t>(kSocketIoWaitMs); }
  // The real-time slice of the next wait; -1 once the exchange's time is up.
  int SliceMs() const {
    const uint64_t now = GetTickCount64();
    if (now >= m_deadline) return -1;
    return static_cast<int>(std::min<uint64_t>(m_deadline - now, kConnectWaitSliceMs));
  }

  CConnector& m_connector;
  uint64_t m_deadline = 0;
};

}  // namespace

CConnector::CConnector(PFN_NotifyCallback noticeCallback) : m_pfnNotice(noticeCallback) {
  if (auto* config = HostGetObjectAs<IQuoteConfig>("Cantrel.QuoteConfig"))
    m_pNetConfig = config->GetNetConfig();
}

// Every thread has let go of the object by now; the parts close what they own.
CConnector::~CConnector() {
  if (m_nReadSet >= 0) close(m_nReadSet);
  if (m_nReadWake >= 0) close(m_nReadWake);
}

void CConnector::Destroy() {
  OnDestroy();
  m_router.Cancel();
  CloseConn();
  for (const auto& [code, count] : m_eventLog.Flush()) {
    QXLOG(LOG_LEVEL_INFO, "通讯库事件%d另有%d次未记录！ServerType=%d", code, count, m_nServerType.load());
  }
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
  qx::CsLock lock(m_csCallbackList);
  if (std::find(m_recvCallbacks.begin(), m_recvCallbacks.end(), callback) == m_recvCallbacks.end()) {
    m_recvCallbacks.push_back(callback);
  }
  return 0;
}

int CConnector::RemoveRecvCallback(PFN_RecvCallback callback) {
  qx::CsLock lock(m_csCallbackList);
  auto it = std::find(m_recvCallbacks.begin(), m_recvCallbacks.end(), callback);
  if (it != m_recvCallbacks.end()) m_recvCallbacks.erase(it);
  return 0;
}

int CConnector::ClearRecvCallbacks() {
  qx::CsLock lock(m_csCallbackList);
  m_recvCallbacks.clear();
  return 0;
}

std::string& CConnector::GetLastErrorText(std::string& out) {
  qx::CsLock lock(m_csLastError);
  out = m_strLastError;
  return out;
}

void CConnector::SetLastErrorText(const std::string& text) {
  qx::CsLock lock(m_csLastError);
  m_strLastError = text;
}

int CConnector::GetServerType() {
  return m_nServerType.load();
}

void CConnector::SetServerType(int serverType) {
  m_nServerType.store(serverType);
}

int CConnector::GetNextRequestId() {
  qx::CsLock lock(m_csRequestId);
  const int before = m_nRequestId;
  // 1 ... INT_MAX, INT_MIN ... -2, then 1 again: never 0 or -1.
  m_nRequestId = before == -2 ? 1 : static_cast<int>(static_cast<unsigned>(before) + 1u);
  return m_nRequestId;
}

int CConnector::GetSessionValue() {
  qx::CsLock lock(m_csSession);
  return m_nSessionValue;
}

void CConnector::SetSessionValue(int value) {
  qx::CsLock lock(m_csSession);
  m_nSessionValue = value;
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
  qx::CsLock lock(m_csCallbackList);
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
  m_router.AddPending(key, GetTickCount() + static_cast<DWORD>(timeoutMs));
  m_callbackQueue.Wake();
}

void CConnector::WakeCallbackThread() {
  m_callbackQueue.Wake();
}

void CConnector::RemovePendingRequest(int key) {
  m_router.RemovePending(key);
}

int CConnector::CollectPendingRequests(std::vector<unsigned>& out) {
  return m_router.CollectPending(out);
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
  ClearRecvCallbacks();
  {
    qx::CsLock lock(m_csRequestId);
    m_nRequestId = 0;
  }
  // Keys, replies and deadlines of the last connection mean nothing on the next one.
  m_router.Reset();
  ClearSendQueue();
  m_callbackQueue.Clear();
}

bool CConnector::IsConnected() {
  return m_link.IsOpen();
}

SOCKET CConnector::CurrentSocket() {
  return m_link.Current();
}

int CConnector::ClearSendQueue() {
  m_sendQueue.Clear();
  return 0;
}

void CConnector::SendOwnerNotice(int code) {
  if (!m_pfnNotice) return;
  ConnectNotify notify{this, code, m_nServerType.load()};
  m_pfnNotice(&notify);
}

void CConnector::RaiseConnectionLost() {
  if (!m_bLossReported.exchange(true)) OnEvent(CONNECTOR_EVENT_CONNECTION_LOST);
}

void CConnector::LogEvent(int code, const char* kind) {
  int leftOut = 0;
  if (!m_eventLog.Admit(code, &leftOut)) return;
  std::string text;
  GetLastErrorText(text);
  if (leftOut > 0) {
    QXLOG(LOG_LEVEL_INFO, "通讯库错误！类型：%s，%s（此前另有%d次未记录）", kind, text.c_str(), leftOut);
  } else {
    QXLOG(LOG_LEVEL_INFO, "通讯库错误！类型：%s，%s", kind, text.c_str());
  }
}

void CConnector::EnqueueSend(PacketBuffer&& item) {
  if (m_bCallerThreadIo.load()) {
    // No send thread: the whole item goes out now.
    if (!m_workers.Stopping()) SendItem(item);
    return;
  }
  m_sendQueue.Add(std::move(item), [this](PacketBuffer& first) {
    if (m_workers.Stopping()) return;
    // Nothing ahead of it: what the socket takes without waiting goes out
    // now, on the caller's thread, which never blocks on the socket.
    const int sent = SendRaw(first.data, std::min(first.length, kSocketChunkSize), 0);
    if (sent > 0) first.position = sent;
  });
}

void CConnector::ExpectReply(int key) {
  m_router.Expect(key);
}

void CConnector::RoutePacket(PacketBuffer&& packet, int key) {
  packet.requestKey = key;
  packet.position = 0;
  if (m_router.Route(packet, key)) return;
  QueueCallbackItem(std::move(packet));
}

void CConnector::QueueCallbackItem(PacketBuffer&& packet) {
  if (ReceiveScratch* scratch = ReceiveScratchOf(this)) {
    scratch->batch.push_back(std::move(packet));
    return;
  }
  std::vector<PacketBuffer> one;
  one.push_back(std::move(packet));
  QueueCallbackItems(one);
}

void CConnector::QueueCallbackItems(std::vector<PacketBuffer>& packets, bool wake) {
  // Packets that lie in the read just handled get their terminator now: the
  // byte after each is one the de-framer has consumed already.
  for (PacketBuffer& packet : packets) {
    if (packet.chunk) packet.data[packet.length] = 0;
  }
  m_callbackQueue.Push(packets, wake);
}

bool CConnector::AllocatePacket(PacketBuffer& packet, int length) {
  ReceiveScratch* scratch = ReceiveScratchOf(this);
  if (!scratch || length <= 0 || length >= kReusedBufferSize) return packet.AllocateForWrite(length);
  char* buffer;
  if (!scratch->spareBuffers.empty()) {
    buffer = scratch->spareBuffers.back();
    scratch->spareBuffers.pop_back();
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
  const ReceiveScratch* scratch = ReceiveScratchOf(this);
  RecvChunk* chunk = scratch ? scratch->chunk : nullptr;
  if (!chunk || length <= 0) return false;
  const char* begin = static_cast<const char*>(data);
  if (begin < chunk->bytes || begin + length > chunk->bytes + kRecvChunkSize) return false;
  packet.Slice(chunk, static_cast<int>(begin - chunk->bytes), length);
  return true;
}

int CConnector::WaitForReply(void** reply, int* replyLength, int timeoutMs, int key, ReplyWaitFunction wait) {
  if (m_bCallerThreadIo.load()) return ReadReplyHere(reply, replyLength, timeoutMs, key);
  // A receive callback waiting for a reply: the receive side must read on
  // whatever the callbacks hold, or the reply could never come.
  const bool fromCallback = m_workers.OnThread(CWorkerSet::CALLBACK_WORKER);
  if (fromCallback) m_callbackQueue.CallbackSideWaits(true);
  PacketBuffer packet;
  // A wait that handles messages, or one on a replaced tick source, waits
  // on the router; any other reads its reply itself when it can (with the
  // turn its request took, or one free now).
  bool reads = false;
  if (g_readTurn.Get() == this) {
    reads = !g_deframing.Get();
    if (reads && (wait || qx::TickSourceReplaced())) {
      GiveReadTurn();
      reads = false;
    }
  } else if (!wait && !qx::TickSourceReplaced()) {
    reads = TakeReadTurn();
  }
  const CReplyRouter::WaitResult result =
      reads ? ReadForReply(key, timeoutMs, packet) : m_router.Wait(key, timeoutMs, packet, wait);
  if (fromCallback) {
    if (result != CReplyRouter::REPLY_TAKEN && m_callbackQueue.FullDuringCallbackWait()) {
      // Reading on for this reply would have held without bound.
      QXLOG(LOG_LEVEL_INFO, "回调等待应答期间未取走%zu字节，超出接收上限，等待失败！ServerType=%d",
            m_callbackQueue.HeldBytes(), m_nServerType.load());
    }
    m_callbackQueue.CallbackSideWaits(false);
  }
  if (result == CReplyRouter::REPLY_TAKEN) {
    const int length = packet.length;
    char* data = packet.Release();
    if (data) {
      if (reply) {
        *reply = data;
      } else {
        free(data);
      }
      if (replyLength) *replyLength = length;
      return 0;
    }
  }
  if (replyLength) *replyLength = 0;
  if (result == CReplyRouter::WAIT_TIMED_OUT) OnEvent(CONNECTOR_EVENT_TIMEOUT);
  return -1;
}

bool CConnector::TakeReadTurnForRequest() {
  return !qx::TickSourceReplaced() && TakeReadTurn();
}

void CConnector::GiveReadTurnOfRequest(bool taken) {
  if (taken) GiveReadTurn();
}

bool CConnector::TakeReadTurn() {
  if (g_readTurn.Get() || ReceiveScratchOf(this)) return false;
  if (m_readSocket.load() == INVALID_SOCKET || m_workers.Stopping()) return false;
  if (!m_readTurn.try_lock()) return false;
  const SOCKET s = m_readSocket.load();
  epoll_event none{};
  none.data.fd = s;
  if (s == INVALID_SOCKET || epoll_ctl(m_nReadSet, EPOLL_CTL_MOD, s, &none) != 0) {
    m_readTurn.unlock();
    return false;
  }
  g_readTurn.Set(this);
  return true;
}

void CConnector::GiveReadTurn() {
  if (g_readTurn.Get() != this) return;
  g_readTurn.Set(nullptr);
  // Back into the set before the turn is free: what came meanwhile wakes
  // the receive thread.
  const SOCKET s = m_readSocket.load();
  if (s != INVALID_SOCKET) {
    epoll_event readable{};
    readable.events = EPOLLIN;
    readable.data.fd = s;
    epoll_ctl(m_nReadSet, EPOLL_CTL_MOD, s, &readable);
  }
  m_readTurn.unlock();
}

CReplyRouter::WaitResult CConnector::ReadForReply(int key, int timeoutMs, PacketBuffer& reply) {
  // As the router counts: one tick more than asked.
  const uint64_t deadline =
      GetTickCount64() + static_cast<uint64_t>(std::max(timeoutMs, 0)) + (timeoutMs > 0 ? 1 : 0);
  const unsigned cancelMark = m_router.CancelMark();
  // One buffer serves every caller: only the turn's holder reads into it.
  if (!m_pCallerReadBuffer) m_pCallerReadBuffer.reset(new (std::nothrow) char[kSocketChunkSize]);
  char* buffer = m_pCallerReadBuffer.get();
  uint64_t now = GetTickCount64();
  while (buffer) {
    if (m_router.TakeNow(key, reply, false)) {
      GiveReadTurn();
      return CReplyRouter::REPLY_TAKEN;
    }
    if (m_router.CancelledSince(cancelMark) || StopRequested()) {
      GiveReadTurn();
      m_router.TakeNow(key, reply, true);
      reply = PacketBuffer();
      return CReplyRouter::WAIT_CANCELLED;
    }
    now = GetTickCount64();
    if (now >= deadline) {
      GiveReadTurn();
      return m_router.TakeNow(key, reply, true) ? CReplyRouter::REPLY_TAKEN : CReplyRouter::WAIT_TIMED_OUT;
    }
    // Callbacks far behind: the receive thread's bound applies again.
    if (m_callbackQueue.Full()) break;
    const SOCKET s = m_readSocket.load();
    // The receive thread has left: so has the connection.
    if (s == INVALID_SOCKET) break;
    int n;
    const uint64_t left = deadline - now;
    if (m_bTimedReads.load() && left > static_cast<uint64_t>(kReadTurnSlice.count())) {
      // One call that waits: the reply is rarely there as soon as the
      // request left. It returns after the socket's receive time-out (a
      // slice) at the latest.
      const ssize_t got = recv(s, buffer, static_cast<size_t>(kSocketChunkSize), 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      // The connection ended: the receive thread reports it.
      if (got <= 0) break;
      n = static_cast<int>(got);
    } else {
      pollfd readable{s, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left)) == 0) continue;
      n = RecvRaw(buffer, kSocketChunkSize, 0);
      if (n < 0) break;
      if (n == 0) continue;
    }
    g_deframing.Set(true);
    try {
      OnReceiveData(buffer, n);
    } catch (...) {
      OnEvent(CONNECTOR_EVENT_RECEIVE_EXCEPTION);
    }
    g_deframing.Set(false);
    if (m_router.TakeNow(key, reply, false)) {
      GiveReadTurn();
      return CReplyRouter::REPLY_TAKEN;
    }
    // More is to come: a peer that holds its next write back until this
    // one is acknowledged must not wait for the delayed acknowledgement.
    m_link.AckPromptly();
  }
  GiveReadTurn();
  now = GetTickCount64();
  const int left = now < deadline ? static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX)) : 0;
  return m_router.Wait(key, left, reply);
}

bool CConnector::JoinReadSet(SOCKET s) {
  if (s == INVALID_SOCKET) return false;
  if (m_nReadSet < 0) {
    // The receive thread's wait set, with the eventfd that ends its wait on
    // a stop, made at the first start; without them the receive thread
    // reads alone.
    const int set = epoll_create1(EPOLL_CLOEXEC);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeFd;
    if (set < 0 || wakeFd < 0 || epoll_ctl(set, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
      if (set >= 0) close(set);
      if (wakeFd >= 0) close(wakeFd);
      return false;
    }
    m_nReadWake.store(wakeFd);
    m_nReadSet.store(set);
  }
  // A stop signalled for an earlier run is spent.
  uint64_t spent = 0;
  while (read(m_nReadWake, &spent, sizeof spent) > 0) {
  }
  epoll_event readable{};
  readable.events = EPOLLIN;
  readable.data.fd = s;
  if (epoll_ctl(m_nReadSet, EPOLL_CTL_ADD, s, &readable) != 0) return false;
  // A caller's waiting read returns after a slice at the latest, so that it
  // looks at its deadline and at a stop. The receive thread's own reads
  // never wait in the call.
  timeval slice{0, static_cast<suseconds_t>(kReadTurnSlice.count() * 1000)};
  m_bTimedReads.store(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0);
  m_readSocket.store(s);
  return true;
}

int CConnector::WaitReadSet(int timeoutMs) {
  epoll_event events[4];
  const int n = epoll_wait(m_nReadSet, events, 4, timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : 1;
  const SOCKET s = m_readSocket.load();
  int ready = 0;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == s || fd == m_nReadWake) {
      ready = 1;
    } else {
      // The socket of an earlier run that was not taken out: it is retired.
      epoll_ctl(m_nReadSet, EPOLL_CTL_DEL, fd, nullptr);
    }
  }
  return ready;
}

void CConnector::LeaveReadSet(SOCKET s) {
  SOCKET expected = s;
  m_readSocket.compare_exchange_strong(expected, INVALID_SOCKET);
  epoll_ctl(m_nReadSet, EPOLL_CTL_DEL, s, nullptr);
}

int CConnector::ReadReplyHere(void** reply, int* replyLength, int timeoutMs, int key) {
  const uint64_t deadline = GetTickCount64() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  // The read turn: callers of one connector read one after another, and a
  // close from another thread closes the socket only once this read let go
  // (it sees the stop within a slice).
  std::unique_lock<std::mutex> turn(m_readTurn, std::defer_lock);
  const CConnector* outerTurn = g_readTurn.Get();
  if (outerTurn != this) {
    turn.lock();
    g_readTurn.Set(this);
  }
  struct RestoreTurn {
    const CConnector* outer;
    ~RestoreTurn() { g_readTurn.Set(outer); }
  } restore{outerTurn};
  std::vector<char> buffer(static_cast<size_t>(kSocketChunkSize));
  PacketBuffer packet;
  bool timedOut = false;
  bool lost = false;
  for (;;) {
    if (m_router.TakeNow(key, packet, false)) break;
    const uint64_t now = GetTickCount64();
    if (now >= deadline) {
      timedOut = true;
    } else if (!StopRequested()) {
      // In slices, so that a stop is seen soon.
      const int slice = static_cast<int>(std::min<uint64_t>(deadline - now, kConnectWaitSliceMs));
      if (lost) {
        // As with the worker threads, a lost connection ends the wait only
        // at its time-out or when the connector is stopped.
        WaitForSingleObject(m_workers.StopEvent(), static_cast<DWORD>(slice));
        continue;
      }
      const int n = RecvRaw(buffer.data(), kSocketChunkSize, slice);
      if (n > 0) {
        try {
          OnReceiveData(buffer.data(), n);
        } catch (...) {
          OnEvent(CONNECTOR_EVENT_RECEIVE_EXCEPTION);
        }
        // Nobody takes what answers no request here.
        m_callbackQueue.Clear();
        continue;
      }
      if (n == 0) continue;
      if (!StopRequested() && IsConnected()) RaiseConnectionLost();
      lost = true;
      continue;
    }
    // The last look: a reply routed meanwhile is still taken, else the key goes.
    if (m_router.TakeNow(key, packet, true)) break;
    if (replyLength) *replyLength = 0;
    if (timedOut) OnEvent(CONNECTOR_EVENT_TIMEOUT);
    return -1;
  }
  const int length = packet.length;
  char* data = packet.Release();
  if (!data) {
    if (replyLength) *replyLength = 0;
    return -1;
  }
  if (reply) {
    *reply = data;
  } else {
    free(data);
  }
  if (replyLength) *replyLength = length;
  return 0;
}

// ---- connect ----

int CConnector::Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy, intptr_t connectArg) {
  if (!site) return 0;
  m_site = *site;
  TerminateTextFields(m_site);
  m_link.SetProxy(proxy);
  m_nServerType.store(serverType);
  return Connect(connectArg);
}

int CConnector::Connect(intptr_t) {
  if (IsConnected()) return 1;
  // Without its thread slots no connection could tell its threads and
  // reading callers apart.
  if (!qx::ThreadSlotsMade()) {
    OnEvent(CONNECTOR_EVENT_THREAD_START_FAILED);
    return 0;
  }
  ProxyInfo proxy{};
  const bool hasProxy = m_link.GetProxy(proxy);
  bool connected;
  if (!hasProxy || (!proxy.bUseProxy && !proxy.bUseGateway)) {
    connected = ConnectTo(m_site.szAddress, m_site.wPort);
  } else if (proxy.bUseGateway) {
    connected = ProxyGreenWay(proxy.szGatewayHost, proxy.nGatewayPort, m_site.szAddress, m_site.wPort);
  } else {
    connected =
        ConnectTo(proxy.szProxyHost, proxy.nProxyPort) && ProxyHandshake(m_site.szAddress, m_site.wPort);
  }
  if (connected && m_bCallerThreadIo.load()) {
    // The caller's thread does the traffic: a new connection, no threads.
    ResetState();
    m_workers.BeginRun();
    m_bLossReported.store(false);
    return 1;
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
  if (result == 1 && libSocket >= 0) return m_link.Attach(libSocket);
  // Any other answer (not available, or not a result the library defines)
  // falls back to IPv4.
  if (libSocket >= 0) close(libSocket);

  switch (m_link.ConnectIPv4(host, port, ConnectTimeoutMs())) {
    case CSocketLink::LINK_CONNECTED:
      return true;
    case CSocketLink::LINK_FAILED:
      OnEvent(CONNECTOR_EVENT_CONNECT_FAILED);
      return false;
    case CSocketLink::LINK_FAILED_SILENTLY:
      break;
  }
  return false;
}

int CConnector::ConnectTimeoutMs() const {
  const int timeoutMs = m_pNetConfig ? m_pNetConfig->GetConnectTimeout() : 0;
  return timeoutMs < 1 ? kDefaultConnectTimeoutMs : timeoutMs;
}

bool CConnector::StartGatewayProgram(bool& started) {
  started = false;
  qx::CsLock lock(g_csGateway);
  if (IsProcessRunning(kGatewayProgramName)) return true;
  const std::string folder = GetInstallSubDir(6);
  if (folder.empty()) return false;
  // Quoted: the installation folder may hold blanks.
  if (!RunProcess("\"" + folder + kGatewayProgramName + "\"", folder, FALSE)) return false;
  started = true;
  return true;
}

bool CConnector::ProxyGreenWay(const char* gatewayHost, int gatewayPort, const char* host, int port) {
  QXLOG(LOG_LEVEL_DEBUG, "绿色通道启动开始");
  bool started = false;
  if (!StartGatewayProgram(started)) {
    QXLOG(LOG_LEVEL_DEBUG, "绿色通道启动失败");
    return false;
  }
  QXLOG(LOG_LEVEL_DEBUG, "绿色通道启动结束");
  // A program just started may not listen yet: it gets the connect time-out
  // to begin.
  const uint64_t deadline = GetTickCount64() + static_cast<uint64_t>(ConnectTimeoutMs());
  while (!ConnectTo(gatewayHost, gatewayPort)) {
    if (!started || GetTickCount64() >= deadline) return false;
    Sleep(kGatewayRetryPauseMs);
  }
  return HttpConnectHandshake(host, port);
}

bool CConnector::ProxyHandshake(const char* host, int port) {
  ProxyInfo proxy{};
  if (!m_link.GetProxy(proxy)) return false;
  if (!proxy.szUserName[0]) {
    DWORD size = sizeof proxy.szUserName;
    if (!GetUserNameA(proxy.szUserName, &size)) proxy.szUserName[0] = 0;
    m_link.SetProxy(&proxy);
  }
  switch (proxy.nProxyKind) {
    case PROXY_KIND_HTTP:
      return HttpConnectHandshake(host, port);
    case PROXY_KIND_SOCKS5:
      return Socks5Handshake(host, port);
    case PROXY_KIND_SOCKS4:
      return Socks4Handshake(host, port);
    default:
      return false;
  }
}

bool CConnector::HttpConnectHandshake(const char* host, int port) {
  ProxyInfo proxy{};
  m_link.GetProxy(proxy);
  CConnectorHandshakeIo io(*this);
  std::string reply;
  if (RunHttpConnectHandshake(io, host ? host : "", port, proxy.szUserName, proxy.szPassword, reply)) {
    return true;
  }
  if (!reply.empty()) SetLastErrorText(reply);
  return false;
}

bool CConnector::Socks4Handshake(const char* host, int port) {
  ProxyInfo proxy{};
  m_link.GetProxy(proxy);
  CConnectorHandshakeIo io(*this);
  // SOCKS4a names the host it is given (in a connect, the site's address).
  return RunSocks4Handshake(io, host ? host : "", port, proxy.szUserName);
}

bool CConnector::Socks5Handshake(const char* host, int port) {
  ProxyInfo proxy{};
  m_link.GetProxy(proxy);
  CConnectorHandshakeIo io(*this);
  return RunSocks5Handshake(io, host ? host : "", port, proxy.szUserName, proxy.szPassword);
}

int CConnector::TestProxy(const ProxyInfo* proxy) {
  if (!proxy || !proxy->bUseProxy) return 0;
  ConnectTo(proxy->szProxyHost, proxy->nProxyPort);
  m_link.SetProxy(proxy);
  ProxyInfo copy{};
  m_link.GetProxy(copy);
  return ProxyHandshake(copy.szProxyHost, copy.nProxyPort) ? 1 : 0;
}

void CConnector::CloseConn() {
  m_link.Close();
  StopThreads();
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
  return m_workers.RunOver();
}

unsigned CConnector::RunWorker(void* param, void (CConnector::*proc)()) {
  auto* worker = static_cast<WorkerParam*>(param);
  CConnector* self = worker->connector;
  self->m_workers.EnterThread(worker->worker, worker->generation);
  delete worker;
  (self->*proc)();
  CWorkerSet::LeaveThread();
  // The thread's own reference: the last one frees the connector.
  self->Release();
  return 1;
}

unsigned CConnector::ReceiveThreadProc(void* param) {
  auto* self = static_cast<WorkerParam*>(param)->connector;
  QX_FUNC_TRACE("ServerType:%d", self->m_nServerType.load());
  return RunWorker(param, &CConnector::ReceiveProc);
}

unsigned CConnector::SendThreadProc(void* param) {
  auto* self = static_cast<WorkerParam*>(param)->connector;
  QX_FUNC_TRACE("ServerType:%d", self->m_nServerType.load());
  return RunWorker(param, &CConnector::SendProc);
}

unsigned CConnector::CallBackThreadProc(void* param) {
  auto* self = static_cast<WorkerParam*>(param)->connector;
  QX_FUNC_TRACE("ServerType:%d", self->m_nServerType.load());
  return RunWorker(param, &CConnector::CallBackProc);
}

bool CConnector::StartWorker(CWorkerSet::Worker worker, unsigned (*proc)(void*)) {
  if (m_workers.Holds(worker)) {
    OnEvent(CONNECTOR_EVENT_THREAD_RUNNING);
    return false;
  }
  if (!IsConnected()) {
    OnEvent(CONNECTOR_EVENT_NOT_CONNECTED);
    return false;
  }
  auto* param = new WorkerParam{this, m_workers.Generation(), worker};
  AddRef();
  if (!m_workers.Launch(worker, proc, param)) {
    delete param;
    Release();
    OnEvent(CONNECTOR_EVENT_THREAD_START_FAILED);
    return false;
  }
  return true;
}

bool CConnector::StartThreads() {
  // No caller can take the turn again before the new socket joins the read
  // set; one still reading on the last connection is out of the de-framer
  // before it starts over.
  if (g_readTurn.Get() != this) {
    m_readTurn.lock();
    m_readTurn.unlock();
  }
  ResetState();
  m_workers.BeginRun();
  m_bLossReported.store(false);
  // Callers may share the reads from the first request on.
  if (SharesReads()) JoinReadSet(CurrentSocket());
  return StartWorker(CWorkerSet::SEND_WORKER, &CConnector::SendThreadProc) &&
         StartWorker(CWorkerSet::RECEIVE_WORKER, &CConnector::ReceiveThreadProc) &&
         StartWorker(CWorkerSet::CALLBACK_WORKER, &CConnector::CallBackThreadProc);
}

void CConnector::StopThreads() {
  m_workers.RequestStop();
  // An untimed sleep of the callback thread does not wait on the stop event.
  m_callbackQueue.Wake();
  m_router.Cancel();
  // Wakes a receive or send blocked on a connection that is still open,
  // and the receive thread's wait whoever holds the read turn.
  m_link.Wake();
  if (const int wakeFd = m_nReadWake.load(); wakeFd >= 0) {
    const uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) {
      // Full only after 2^64 - 2 stops without a receive thread to drain it.
    }
  }
  const int serverType = m_nServerType.load();
  bool ended = m_workers.Join(CWorkerSet::SEND_WORKER, false, serverType);
  ended = m_workers.Join(CWorkerSet::RECEIVE_WORKER, false, serverType) && ended;
  // The callback thread empties its queue without calling the callbacks any
  // more; a callback still running may wait for this thread (a message sent
  // to one of its windows), which therefore handles its messages meanwhile.
  m_workers.Join(CWorkerSet::CALLBACK_WORKER, true, serverType);
  // Also when no receive thread ran to take it out.
  const SOCKET readSocket = m_readSocket.load();
  if (readSocket != INVALID_SOCKET) LeaveReadSet(readSocket);
  if (ended) {
    // A caller reading on the socket (it fails at once now) has let it go
    // before the socket is closed.
    if (g_readTurn.Get() != this) {
      m_readTurn.lock();
      m_readTurn.unlock();
    }
    m_link.CloseRetired();
  }
}

bool CConnector::WaitForCallbackRoom() {
  if (!m_callbackQueue.Full()) return true;
  m_callbackQueue.WakeIfOwed();
  int leftOut = 0;
  if (m_eventLog.Admit(kLogKindReceivePaused, &leftOut)) {
    QXLOG(LOG_LEVEL_DEBUG, "接收暂停：回调未取走%zu字节！ServerType=%d（此前另有%d次未记录）",
          m_callbackQueue.HeldBytes(), m_nServerType.load(), leftOut);
  }
  return m_callbackQueue.WaitForRoom(m_workers.StopEvent());
}

void CConnector::RunReceiveLoop() {
  ReceiveScratch scratch;
  scratch.owner = this;
  g_receive.Set(&scratch);
  RecvChunk* chunk = nullptr;
  // The socket joined the read set when the threads started.
  const SOCKET readSocket = m_readSocket.load();
  const bool shared = readSocket != INVALID_SOCKET && readSocket == CurrentSocket();
  // Level-triggered: what came before the thread started is seen at once.
  bool waitFirst = true;
  // Bytes of full reads queued for a sleeping callback thread without
  // waking it: the wake-up of a thread on a busy machine mostly preempts
  // this one, so while the socket holds more, it is left for the moment
  // this thread would wait, or for a few reads' worth.
  int unannounced = 0;
  while (!StopRequested()) {
    if (!chunk) {
      // A chunk whose packets are all delivered, or a new one.
      m_bufferPool.Refill(scratch.spareBuffers, scratch.spareChunks);
      if (!scratch.spareChunks.empty()) {
        chunk = scratch.spareChunks.back();
        scratch.spareChunks.pop_back();
        chunk->refs.store(1);
      } else {
        chunk = static_cast<RecvChunk*>(malloc(sizeof(RecvChunk)));
        if (!chunk) break;
        new (chunk) RecvChunk;
      }
    }
    int n;
    {
      std::unique_lock<std::mutex> turn(m_readTurn, std::defer_lock);
      if (shared) {
        // Waits only once a read found nothing. The socket is out of the set
        // while a caller holds the turn.
        if (waitFirst) {
          if (std::exchange(unannounced, 0) > 0) m_callbackQueue.WakeIfOwed();
          if (WaitReadSet(kSocketIoWaitMs) == 0) continue;
        }
        waitFirst = true;
        if (!turn.try_lock()) {
          // A caller reads: the socket is out of the set until it is done,
          // but a closed connection is reported all the same.
          if (std::exchange(unannounced, 0) > 0) m_callbackQueue.WakeIfOwed();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        n = RecvRaw(chunk->bytes, kRecvChunkSize, 0);
        waitFirst = n == 0;
      } else {
        n = RecvRaw(chunk->bytes, kRecvChunkSize, kSocketIoWaitMs);
      }
      if (n < 0) {
        if (!StopRequested() && IsConnected()) RaiseConnectionLost();
        break;
      }
      // Before a wait: the peer may hold its next write back until what
      // came is acknowledged. A full read of a shared socket is read on at
      // once, and acknowledged when the socket is empty.
      if (n == 0) {
        if (shared) m_link.AckPromptly();
        continue;
      }
      if (!shared || n < kRecvChunkSize) m_link.AckPromptly();
      scratch.chunk = chunk;
      // Holding the turn, as a caller that reads does: what the de-framer
      // calls never waits for the turn on this thread.
      if (shared) g_readTurn.Set(this);
      g_deframing.Set(true);
      try {
        OnReceiveData(chunk->bytes, n);
      } catch (...) {
        OnEvent(CONNECTOR_EVENT_RECEIVE_EXCEPTION);
      }
      g_deframing.Set(false);
      if (shared) g_readTurn.Set(nullptr);
      scratch.chunk = nullptr;
      // Under the turn: packets reach the callbacks in the order read. A
      // read of a shared socket is followed by another at once.
      const bool readOn = shared && unannounced < kUnannouncedReadBytes;
      unannounced = readOn ? unannounced + n : 0;
      QueueCallbackItems(scratch.batch, !readOn);
    }
    // The next read goes into the same chunk unless packets still point into it.
    if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      chunk->refs.store(1);
    } else {
      chunk = nullptr;
    }
    if (!WaitForCallbackRoom()) break;
  }
  if (unannounced > 0) m_callbackQueue.WakeIfOwed();
  if (shared) LeaveReadSet(readSocket);
  if (chunk) free(chunk);
  g_receive.Set(nullptr);
  for (char* buffer : scratch.spareBuffers) free(buffer);
  for (RecvChunk* spare : scratch.spareChunks) free(spare);
}

void CConnector::RunSendLoop() {
  HANDLE events[2] = {m_sendQueue.Event(), m_workers.StopEvent()};
  while (!StopRequested()) {
    PacketBuffer item;
    if (!m_sendQueue.Take(item)) {
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) break;
      continue;
    }
    const bool goOn = SendItem(item);
    m_sendQueue.Done();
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
  std::vector<PacketBuffer> items;
  std::vector<char*> reusable;
  std::vector<RecvChunk*> reusableChunks;
  for (;;) {
    qx::PollBriefly([this] { return m_callbackQueue.MaybeQueued() || m_workers.Stopping(); });
    const DWORD idleWait = OnCallbackPass();
    // Buffers and chunks of delivered packets go back to the receive thread.
    m_bufferPool.GiveBack(reusable, reusableChunks);
    m_callbackQueue.TakeAll(items);
    if (items.empty()) {
      // Items queued before the stop are still taken out (not delivered).
      if (m_workers.Stopping() || !m_callbackQueue.WaitForWork(idleWait, m_workers.StopEvent())) break;
      continue;
    }
    bool superseded = false;
    // Delivered packets give their chunk references and held bytes back a
    // run at a time: consecutive packets mostly share a chunk.
    RecvChunk* runChunk = nullptr;
    int runRefs = 0;
    size_t runHeld = 0;
    int runPackets = 0;
    auto giveBack = [&] {
      if (runChunk && runChunk->refs.fetch_sub(runRefs, std::memory_order_acq_rel) == runRefs) {
        reusableChunks.push_back(runChunk);
      }
      runChunk = nullptr;
      runRefs = 0;
      if (runHeld) m_callbackQueue.Release(runHeld);
      runHeld = 0;
      runPackets = 0;
    };
    for (PacketBuffer& item : items) {
      // A thread of an earlier run leaves the queue to the current one.
      superseded = m_workers.Superseded();
      if (superseded) break;
      try {
        RecvNotice notice{item.requestKey, this, item.length, item.length, item.data};
        NotifyRecvCallbacks(reinterpret_cast<const char*>(&notice), static_cast<int>(sizeof notice));
      } catch (...) {
        OnEvent(CONNECTOR_EVENT_CALLBACK_EXCEPTION);
      }
      const size_t held = CCallbackQueue::HeldSize(item);
      if (item.chunk) {
        RecvChunk* chunk = std::exchange(item.chunk, nullptr);
        item.data = nullptr;
        if (chunk != runChunk) giveBack();
        runChunk = chunk;
        ++runRefs;
      } else if (item.capacity == kReusedBufferSize) {
        reusable.push_back(item.Release());
      }
      runHeld += held;
      if (++runPackets == kReleaseRun) giveBack();
    }
    giveBack();
    items.clear();
    if (superseded) break;
  }
  for (char* buffer : reusable) free(buffer);
  for (RecvChunk* chunk : reusableChunks) free(chunk);
}
