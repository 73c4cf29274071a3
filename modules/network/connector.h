#pragma once
// The connector base: what every connection the connection manager hands
// out shares. A copy of its site record, the link to its peer (socket,
// proxy settings, connect with time-out), request ids, the send queue, the
// routing of replies to the callers that wait for them, the queue for the
// receive callbacks, pending-request deadlines, and the send, receive and
// callback threads with their start and cooperative stop. The subclasses
// fill the virtual slots that the base leaves empty (the hooks GetRequestKey,
// OnReceiveData and OnPacket among them) and reach the shared state through
// the protected operations below; only the site copy and the request-id
// counter are fields they may touch.
//
// Ownership: the owner creates a connector with new and ends it with
// Destroy(), never with delete. Each worker thread holds a reference of its
// own, so a thread that does not stop in time (a receive callback that never
// returns) keeps the object alive until it leaves; the object is freed by
// whoever lets go last. A synchronous call holds a reference while it waits.
//
// Traffic: a caller writes what the socket takes at once (never waiting on
// it) when nothing is queued or being sent; the send thread writes the rest.
// Received packets that lie wholly inside one socket read stay in that
// read's chunk until delivered; the packets of one read reach the callback
// thread together, and it is woken only when it sleeps. What the callbacks
// have not taken yet is bounded (SetReceiveHoldLimit): past the bound the
// receive thread stops reading until they catch up. Each synchronous caller
// takes the reply of its own key; stopping or destroying the connector ends
// every wait at once.
//
// Shared reads: whoever holds the read turn reads the socket and runs the
// de-framer. The receive thread waits for the socket on an epoll set of its
// own and takes the turn for each read. A synchronous caller on an ordinary
// thread takes the turn when it is free, takes the socket out of the
// receive thread's set, and reads until its own reply has come (routing
// whatever else it reads as the receive thread would), so the reply needs
// no hand-over between threads; it gives the turn back (the socket goes back
// into the set) when its reply came, its time is up, the connection ends or
// the callbacks hold too much, and then waits like any other caller.
//
// Parts, each owning its state under one lock:
//   m_link           CSocketLink     socket, proxy settings, retired sockets  socket lock
//   m_workers        CWorkerSet      worker threads, their run and stop       worker lock
//   m_sendQueue      CSendQueue      items not written yet                    send lock
//   m_router         CReplyRouter    waiting keys, replies, pending deadlines router lock
//   m_callbackQueue  CCallbackQueue  packets for the receive callbacks        callback lock
//   m_bufferPool     CBufferPool     buffers and read chunks for reuse        pool lock
//
// Lock order. A thread that holds a lock takes only locks further down:
//   1. m_csCallbackList: the receive callbacks run under it and may call
//      any operation of this connector.
//   2. the send lock: a caller writes to an idle socket under it.
//   3. the read turn: its holder runs the de-framer, which routes packets
//      (router and callback locks) and tells the owner of session events
//      (the owner's notice callback takes none of this connector's locks
//      above it; the connection manager only queues the notice). Starting
//      and stopping wait for a holder to let go but do not hold the turn.
//   4. the socket lock.
// Every other lock (router, callback, pool, worker, m_csRequestId,
// m_csSession, m_csLastError, the event-log throttle) is a leaf: nothing is
// locked and nothing waited for while it is held. The module's gateway lock,
// held while the gateway program is looked for and started, is a leaf as
// well. All locks are re-entrant.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/interfaces/connector.h"
#include "libs/interfaces/net_records.h"
#include "libs/interfaces/quote_config.h"
#include "libs/platform/sync.h"
#include "modules/network/buffer_pool.h"
#include "modules/network/callback_queue.h"
#include "modules/network/log_throttle.h"
#include "modules/network/packet_buffer.h"
#include "modules/network/reply_router.h"
#include "modules/network/send_queue.h"
#include "modules/network/socket_link.h"
#include "modules/network/worker_set.h"

// Codes of CConnector::OnEvent.
constexpr int CONNECTOR_EVENT_CONNECT_FAILED = 1;
constexpr int CONNECTOR_EVENT_CONNECTION_LOST = 2;
constexpr int CONNECTOR_EVENT_PROXY_REFUSED = 3;
constexpr int CONNECTOR_EVENT_THREAD_START_FAILED = 5;
constexpr int CONNECTOR_EVENT_THREAD_RUNNING = 6;
constexpr int CONNECTOR_EVENT_NOT_CONNECTED = 7;
constexpr int CONNECTOR_EVENT_SEND_EXCEPTION = 8;
constexpr int CONNECTOR_EVENT_RECEIVE_EXCEPTION = 9;
constexpr int CONNECTOR_EVENT_CALLBACK_EXCEPTION = 10;
constexpr int CONNECTOR_EVENT_TIMEOUT = 11;
constexpr int CONNECTOR_EVENT_EXPAND_FAILED = 13;

// Sizes of socket reads and send chunks, and the wait of each.
constexpr int kSocketChunkSize = kRecvChunkSize;
constexpr int kSocketIoWaitMs = 10000;
// Connect time-out when the host gives none.
constexpr int kDefaultConnectTimeoutMs = 5000;
// The gateway program, in the installation's "attachmodules/" folder.
constexpr const char* kGatewayProgramName = "Ferrypass.exe";
// The pause between two connects to a gateway program that has just started
// and does not listen yet.
constexpr DWORD kGatewayRetryPauseMs = 20;

class CConnector : public IConnector {
 public:
  // noticeCallback gets the connection events (may be NULL).
  explicit CConnector(PFN_NotifyCallback noticeCallback);
  CConnector(const CConnector&) = delete;
  CConnector& operator=(const CConnector&) = delete;

  // Ends the owner's use: fails every waiting request, closes the connection,
  // stops the threads and drops the owner's reference.
  void Destroy();
  void AddRef();
  void Release();

  // Slots shared with other modules (IConnector).
  int SendRcv(const void* request, int length, int timeoutMs, void** reply, int* replyLength) override;
  int AsyncSend(const void* request, int length, int timeoutMs) override;
  void FreeBuffer(void* buffer) override;
  int AddRecvCallback(PFN_RecvCallback callback) override;
  int RemoveRecvCallback(PFN_RecvCallback callback) override;
  int ClearRecvCallbacks() override;
  std::string& GetLastErrorText(std::string& out) override;
  int GetServerType() override;
  void SetServerType(int serverType) override;
  int Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy, intptr_t connectArg) override;
  void CloseConn() override;
  int Connect(intptr_t connectArg) override;
  int GetNextRequestId() override;
  int GetSessionValue() override;
  ConnectInfo* GetSiteRecord() override;
  int TestProxy(const ProxyInfo* proxy) override;
  std::string& GetSiteName(std::string& out) override;
  std::string& GetLocalMac(std::string& out) override;
  std::string& GetLoginText(std::string& out) override;
  bool Login(const std::string& account, const std::string& password) override;

  // Slots of the engine itself. The subclasses' hooks: GetRequestKey (the
  // key of a request or a received packet), OnReceiveData (the bytes of one
  // socket read, on the receive thread) and OnPacket (one received packet).
  virtual void NotifyRecvCallbacks(const char* notice, int size);
  virtual void AddPendingRequest(int key, int timeoutMs);
  virtual void RemovePendingRequest(int key);
  virtual int CollectPendingRequests(std::vector<unsigned>& out);
  virtual int GetRequestKey(const void* packet, int length);
  virtual void OnReceiveData(const void* data, int length);
  // A received packet; the router may take its buffer over.
  virtual void OnPacket(PacketBuffer& packet);
  virtual void OnEvent(int code);
  virtual void ReceiveProc();
  virtual void SendProc();
  virtual void CallBackProc();
  virtual int QueueRequest(const void* request, int length);
  virtual int WaitReply(void** reply, int* replyLength, int timeoutMs, int key);
  // Bytes read, 0 (nothing within the time) or -1 (error, closed).
  virtual int RecvRaw(char* buffer, int size, int timeoutMs);
  // Bytes sent, 0 (not connected, not writable within the time) or -1 (error).
  virtual int SendRaw(const char* data, int length, int timeoutMs);
  virtual void ResetState();
  virtual bool IsConnected();
  virtual int ClearSendQueue();
  // The session-token check of a new connection: 1 when the server accepted
  // the user's session, 0 otherwise (also when either handle is set while the
  // check waits). The base has no check and accepts nothing.
  virtual int CheckSessionToken(const HANDLE waitHandles[2]) { return 0; }

  bool ConnectTo(const char* host, int port);
  // Connects through the gateway program (a local HTTP CONNECT proxy),
  // starting it first when it does not run.
  bool ProxyGreenWay(const char* gatewayHost, int gatewayPort, const char* host, int port);
  // The handshake of the proxy record's kind toward host:port, on the
  // socket connected to the proxy. An empty user name in the record is
  // replaced by the system's user name first. Each exchange (a request and
  // its whole reply) is bounded by kSocketIoWaitMs; a close ends it at once.
  bool ProxyHandshake(const char* host, int port);
  // False and the proxy's reply as the last error text when it refused.
  bool HttpConnectHandshake(const char* host, int port);
  bool Socks4Handshake(const char* host, int port);
  bool Socks5Handshake(const char* host, int port);
  // A connector for one exchange on its caller's thread (a server's speed
  // probe): its connects start no worker threads, a request is written and
  // its reply read on the thread that sends it, and received packets that
  // answer no request are dropped (no receive callback is served). Set
  // before Open.
  void SetCallerThreadIo(bool on) { m_bCallerThreadIo.store(on); }
  // False when a thread could not be started (its event was raised).
  bool StartThreads();
  void StopThreads();

  // How long StopThreads waits for each thread (tests shorten it).
  void SetThreadStopWait(DWORD milliseconds) { m_workers.SetStopWait(milliseconds); }
  // The bytes of received packets that the callbacks have not taken yet,
  // past which the receive thread stops reading; kDefaultReceiveHoldLimit
  // unless set.
  void SetReceiveHoldLimit(size_t bytes) { m_callbackQueue.SetLimit(bytes); }
  size_t GetHeldBytes() const { return m_callbackQueue.HeldBytes(); }

 protected:
  ~CConnector() override;

  // Called by Destroy before the waits are cancelled and the connection closed.
  virtual void OnDestroy() {}
  // True when the receive thread runs RunReceiveLoop over the socket with
  // OnReceiveData and a RecvRaw that plainly reads the socket, so that
  // synchronous callers may share its reads (reading the socket as RecvRaw
  // does); the base and other receive loops do not.
  virtual bool SharesReads() { return false; }
  // Called by the callback thread once in each pass, before it takes the
  // queued packets: delivers what else is due (pending deadlines that have
  // passed) and returns how long the thread may then sleep without packets,
  // in milliseconds (INFINITE: until a packet comes or the threads stop).
  virtual DWORD OnCallbackPass() { return INFINITE; }
  // Makes the callback thread run a pass soon (a new deadline).
  void WakeCallbackThread();
  // Manual-reset: set while the threads are to stop (loops of the
  // subclasses wait on it beside their own events).
  HANDLE StopEvent() const { return m_workers.StopEvent(); }

  // True on a worker thread of this connector once its run is over, and on
  // any thread once the threads are being stopped.
  bool StopRequested() const;
  void SetLastErrorText(const std::string& text);
  void SetSessionValue(int value);
  void SendOwnerNotice(int code);
  // Event 2, once per connection.
  void RaiseConnectionLost();
  SOCKET CurrentSocket();
  // The connector's log line of event `code` ("通讯库错误！类型：<kind>，<last
  // error text>"), repeated events of one code kept down to one line per
  // interval with the count of those left out.
  void LogEvent(int code, const char* kind);

  // Sends an item, or what of it the socket takes at once when nothing is
  // queued or being sent; the send thread writes everything else.
  void EnqueueSend(PacketBuffer&& item);
  // Registers the key of a synchronous request before the request goes out.
  void ExpectReply(int key);
  // Sends a received packet to the caller waiting for its key, or else to
  // the receive callbacks.
  void RoutePacket(PacketBuffer&& packet, int key);
  // Packets routed while the receive thread handles one read are queued
  // together when the read is done.
  void QueueCallbackItem(PacketBuffer&& packet);
  // A buffer for a received packet of `length` bytes that will be written
  // over entirely; on the receive thread small ones are reused.
  bool AllocatePacket(PacketBuffer& packet, int length);
  // On the receive thread: points packet at `length` bytes at data when they
  // lie inside the current socket read. False otherwise.
  bool SliceReceived(PacketBuffer& packet, const void* data, int length);
  // Waits for the reply of key; -1 (and event 11 on a time-out) when none
  // comes. `wait`, when given, is how the calling thread waits (a UI thread
  // handles its messages meanwhile).
  int WaitForReply(void** reply, int* replyLength, int timeoutMs, int key, ReplyWaitFunction wait = nullptr);

  // A synchronous request takes the read turn before it goes out, so that
  // its reply cannot wake the receive thread first; true when taken. The
  // WaitForReply of the request then reads with it, and gives it back; a
  // turn still held when the request ends (it failed before its wait) goes
  // back through GiveReadTurnOfRequest(taken).
  bool TakeReadTurnForRequest();
  void GiveReadTurnOfRequest(bool taken);

  // The loops of the three threads.
  void RunReceiveLoop();
  void RunSendLoop();
  void RunCallbackLoop();

  // The connector's own copy of its site, written by Open before the
  // connect and read afterwards.
  ConnectInfo m_site{};
  // The last id handed out by GetNextRequestId; guarded by m_csRequestId.
  int m_nRequestId = 0;
  qx::CriticalSection m_csRequestId;

 private:
  static unsigned ReceiveThreadProc(void* param);
  static unsigned SendThreadProc(void* param);
  static unsigned CallBackThreadProc(void* param);
  static unsigned RunWorker(void* param, void (CConnector::*proc)());
  bool StartWorker(CWorkerSet::Worker worker, unsigned (*proc)(void*));
  // The host's connect time-out, or kDefaultConnectTimeoutMs.
  int ConnectTimeoutMs() const;
  // Starts the gateway program unless one runs; false when it could not be
  // started. `started` tells whether this call started it.
  bool StartGatewayProgram(bool& started);
  // Writes one item; false when the send loop must end.
  bool SendItem(PacketBuffer& item);
  // With wake false a sleeping callback thread is left asleep (the receive
  // thread reads on at once and wakes it later).
  void QueueCallbackItems(std::vector<PacketBuffer>& packets, bool wake = true);
  // The receive thread: waits while the callbacks hold too much; false when
  // the threads stop meanwhile.
  bool WaitForCallbackRoom();
  // WaitForReply of a connector without threads: reads the socket on the
  // calling thread until the reply of key has come, the time is up, the
  // connection ends or the connector is stopped.
  int ReadReplyHere(void** reply, int* replyLength, int timeoutMs, int key);
  // Shared reads. TakeReadTurn: true when the calling thread now holds the
  // read turn and the socket is out of the receive thread's set; never on a
  // thread that holds a turn already or on the receive thread.
  bool TakeReadTurn();
  // Puts the socket back into the set and gives the turn up, when held.
  void GiveReadTurn();
  // A caller holding the turn reads until its reply comes; it gives the
  // turn back and, unless the wait is over, waits on the router for the rest
  // of its time.
  CReplyRouter::WaitResult ReadForReply(int key, int timeoutMs, PacketBuffer& reply);
  // A new run's socket goes into the receive thread's set (false: no
  // shared reads on this run); the receive thread waits on the set; the
  // socket leaves the set when the receive thread or the run ends.
  bool JoinReadSet(SOCKET s);
  // 1 readable (or a stop was signalled), 0 nothing within the time.
  int WaitReadSet(int timeoutMs);
  void LeaveReadSet(SOCKET s);

  std::atomic<int> m_nServerType{-1};
  const PFN_NotifyCallback m_pfnNotice;
  INetConfig* m_pNetConfig = nullptr;  // borrowed from the host, set at construction

  qx::CriticalSection m_csCallbackList;
  std::vector<PFN_RecvCallback> m_recvCallbacks;  // guarded by m_csCallbackList
  qx::CriticalSection m_csSession;
  int m_nSessionValue = 0;  // guarded by m_csSession
  qx::CriticalSection m_csLastError;
  std::string m_strLastError;  // guarded by m_csLastError

  CSocketLink m_link;
  CWorkerSet m_workers;
  CSendQueue m_sendQueue;
  CReplyRouter m_router;
  CCallbackQueue m_callbackQueue;
  CBufferPool m_bufferPool;
  CLogThrottle m_eventLog;

  std::atomic<bool> m_bCallerThreadIo{false};
  // The read turn (below the send lock; see the lock order), the
  // receive thread's epoll set and the eventfd in it that stops its wait.
  std::mutex m_readTurn;
  std::atomic<int> m_nReadSet{-1};
  std::atomic<int> m_nReadWake{-1};
  // The socket in the set while the receive thread reads through it, and
  // whether its blocking reads end after a slice.
  std::atomic<SOCKET> m_readSocket{INVALID_SOCKET};
  std::atomic<bool> m_bTimedReads{false};
  // What a caller holding the turn reads into (the turn's holder's).
  std::unique_ptr<char[]> m_pCallerReadBuffer;
  std::atomic<long> m_nRefs{1};
  std::atomic<bool> m_bLossReported{false};
};
