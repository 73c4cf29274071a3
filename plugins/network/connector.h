#pragma once
// The connector base: what every connection the connection manager hands out
// shares. A copy of its site and proxy records, the socket and its connect
// with time-out, request ids, the send, reply and callback queues, the
// receive callbacks, pending-request deadlines, and the send, receive and
// callback threads with their start and cooperative stop.
//
// Ownership: the owner creates a connector with new and ends it with
// Destroy(), never with delete. Each worker thread holds a reference of its
// own, so a thread that does not stop in time (a receive callback that never
// returns) keeps the object alive until it leaves; the object is freed by
// whoever lets go last.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces/net_records.h"
#include "interfaces/quote_config.h"
#include "platform/sync.h"
#include "plugins/network/packet_buffer.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;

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
constexpr int kSocketChunkSize = 10240;
constexpr int kSocketIoWaitMs = 10000;
// Bound of the wait for each worker thread when the threads stop.
constexpr DWORD kThreadStopWaitMs = 10000;
// Connect time-out when the host gives none.
constexpr int kDefaultConnectTimeoutMs = 5000;

class CConnector {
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

  // Synchronous request: 0 and a reply buffer (freed with FreeBuffer), or -1.
  virtual int SendRcv(const void* request, int length, int timeoutMs, void** reply, int* replyLength);
  // Queues a request whose reply goes to the receive callbacks; timeoutMs -1: none.
  virtual int AsyncSend(const void* request, int length, int timeoutMs);
  virtual void FreeBuffer(void* buffer);
  virtual int AddRecvCallback(PFN_RecvCallback callback);
  virtual int RemoveRecvCallback(PFN_RecvCallback callback);
  virtual int ClearRecvCallbacks();
  virtual std::string& GetLastErrorText(std::string& out);
  virtual int GetServerType();
  virtual void SetServerType(int serverType);
  // Copies the site and proxy records (proxy NULL: direct) and connects.
  virtual int Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy, intptr_t connectArg);
  virtual void CloseConn();
  virtual int Connect(intptr_t connectArg);
  virtual int GetNextRequestId();
  virtual int GetSessionValue();
  virtual ConnectInfo* GetSiteRecord();
  virtual int TestProxy(const ProxyInfo* proxy);
  virtual std::string& GetSiteName(std::string& out);
  virtual std::string& GetLocalMac(std::string& out);
  virtual std::string& GetLoginText(std::string& out);
  virtual bool Login(const std::string& account, const std::string& password);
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

  bool ConnectTo(const char* host, int port);
  bool ProxyGreenWay(const char* gatewayHost, int gatewayPort, const char* host, int port);
  bool ProxyHandshake(const char* host, int port);
  // False when a thread could not be started (its event was raised).
  bool StartThreads();
  void StopThreads();

  // How long StopThreads waits for each thread (tests shorten it).
  void SetThreadStopWait(DWORD milliseconds) { m_dwThreadStopWait = milliseconds; }

 protected:
  virtual ~CConnector();

  // Called by Destroy before the connection is closed.
  virtual void OnDestroy() {}

  // True on a worker thread of this connector once its run is over, and on
  // any thread once the threads are being stopped.
  bool StopRequested() const;
  void SetLastErrorText(const std::string& text);
  void SendOwnerNotice(int code);
  // Event 2, once per connection.
  void RaiseConnectionLost();
  SOCKET CurrentSocket();

  // Appends an item to the send queue and wakes the send thread.
  void EnqueueSend(PacketBuffer&& item);
  // Sends a received packet to the caller waiting for its key, or else to
  // the callback queue.
  void RoutePacket(PacketBuffer&& packet, int key);
  void QueueCallbackItem(PacketBuffer&& packet);
  // Waits for the reply of key; -1 (and event 11 on a time-out) when none comes.
  int WaitForReply(void** reply, int* replyLength, int timeoutMs, int key, const std::atomic<bool>& closing);

  // The loops of the three threads.
  void RunReceiveLoop();
  void RunSendLoop();
  void RunCallbackLoop();

  int m_nServerType = -1;
  ConnectInfo m_site{};
  // The connector's own copy of the proxy settings in use.
  ProxyInfo m_proxy{};
  bool m_bHasProxy = false;
  PFN_NotifyCallback m_pfnNotice;
  INetConfig* m_pNetConfig = nullptr;  // borrowed from the host

  std::vector<PFN_RecvCallback> m_recvCallbacks;
  int m_nRequestId = 0;
  int m_nSessionValue = 0;
  CRITICAL_SECTION m_csRequestId;
  CRITICAL_SECTION m_csSession;
  CRITICAL_SECTION m_csCallbackList;

  std::vector<int> m_waitingKeys;
  std::deque<PacketBuffer> m_sendQueue;
  std::deque<PacketBuffer> m_callbackQueue;
  std::deque<PacketBuffer> m_replyQueue;
  CRITICAL_SECTION m_csSend;
  CRITICAL_SECTION m_csCallback;  // callback queue and pending requests
  CRITICAL_SECTION m_csWaiting;
  CRITICAL_SECTION m_csGateway;
  // The reply lock: every waiter is woken when a reply or a stop comes, and
  // takes only the reply of its own key.
  std::mutex m_mxReply;
  std::condition_variable m_cvReply;
  std::unordered_map<unsigned, DWORD> m_pendingRequests;

  CRITICAL_SECTION m_csSocket;
  SOCKET m_socket = INVALID_SOCKET;
  // Sockets shut down by CloseConn; closed once no thread can still use them,
  // so their numbers are never reused under a running thread.
  std::vector<SOCKET> m_retiredSockets;

  HANDLE m_hReceiveThread = nullptr;
  HANDLE m_hSendThread = nullptr;
  HANDLE m_hCallBackThread = nullptr;
  HANDLE m_hSendEvent = nullptr;
  HANDLE m_hCallbackEvent = nullptr;
  HANDLE m_hStopEvent = nullptr;

 private:
  static unsigned ReceiveThreadProc(void* param);
  static unsigned SendThreadProc(void* param);
  static unsigned CallBackThreadProc(void* param);
  static unsigned RunWorker(void* param, void (CConnector::*proc)());
  bool StartWorker(HANDLE& handle, unsigned (*proc)(void*));
  // True when the thread ended (or was none).
  bool StopWorker(HANDLE& handle);
  bool StopCallBackThread();
  bool CallbackQueueEmpty();
  // Takes the first queued reply of key (m_mxReply held).
  bool TakeReplyLocked(int key, void** reply, int* replyLength);
  // Gives up waiting for key: a reply that came meanwhile is taken when
  // `take` is set, else dropped; the key is no longer awaited.
  bool AbandonWait(int key, bool take, void** reply, int* replyLength);
  void CloseRetiredSockets();

  std::atomic<long> m_nRefs{1};
  std::string m_strLastError;
  std::mutex m_mxLastError;
  // Threads of one run share a generation; a thread whose run is over
  // (superseded by a new StartThreads) leaves at its next check.
  std::atomic<unsigned> m_nGeneration{0};
  std::atomic<unsigned> m_nStopCount{0};
  std::atomic<bool> m_bStopping{false};
  std::atomic<bool> m_bLossReported{false};
  DWORD m_dwThreadStopWait = kThreadStopWaitMs;
};
