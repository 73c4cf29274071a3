#pragma once
// What the middleware and the trade connectors share: their peer is a
// library that carries whole messages (the middleware SDK's session, the
// trade-communication library's connection), not a socket of their own.
//
// A caller hands its request to the library itself when nothing is queued
// or being sent and the library can take it without waiting
// (SendWithoutWaiting); anything else is queued whole for the send thread.
// Replies are routed by key to the caller that waits (CConnector's reply
// router), everything else goes to the receive callbacks. A
// synchronous wait on the thread that loaded the module (the UI thread)
// handles the thread's messages while it waits and still ends on its reply
// or its time-out; a WM_SYSCOMMAND SC_CLOSE for the host's main window, or a
// WM_QUIT, ends it with -1 and is posted again for the thread's own loop.
// Every message sent or received is copied to the host's traffic monitor,
// when the host has one.
//
// Locks: m_csProxy is a leaf. The send lock of m_messages is held while a
// caller hands its message to the library (SendOne), and comes before every
// lock that SendOne takes.

#include <atomic>
#include <cstdint>

#include "libs/interfaces/trade_core.h"
#include "modules/network/connector.h"
#include "modules/network/send_queue.h"

class CMessageConnector : public CConnector {
 public:
  explicit CMessageConnector(PFN_NotifyCallback noticeCallback);

  int SendRcv(const void* request, int length, int timeoutMs, void** reply, int* replyLength) override;
  // Keeps a copy of the proxy record for the connect.
  int Open(int serverType, const ConnectInfo* site, const ProxyInfo* proxy, intptr_t connectArg) override;
  // Events 0, 1, 2, 3, 5, 6, 7 and 11 set the host's text of the event as
  // the last error text; event 2 also tells the owner. Nothing is logged.
  void OnEvent(int code) override;
  int WaitReply(void** reply, int* replyLength, int timeoutMs, int key) override;
  int ClearSendQueue() override;
  void ResetState() override;
  void SendProc() override;
  // The function id of a message (-1 when it has none that can be read).
  virtual int GetFunctionId(const void* data, int length) = 0;

  // How a synchronous wait on the UI thread waits for its reply event
  // (a ReplyWaitFunction).
  static DWORD UiThreadReplyWait(HANDLE event, DWORD milliseconds);

 protected:
  ~CMessageConnector() override;

  // A copy of a message with its key; false when it cannot be allocated.
  static bool CopyMessage(PacketBuffer& item, const void* data, int length, int key);
  // Hands a message to the library at once when nothing is queued or being
  // sent and it takes it without waiting; queues it for the send thread
  // otherwise.
  void QueueMessage(PacketBuffer&& item);
  // The send thread: hands one message to the library (waiting as the
  // library does) and acts on the result; false when nothing more is to be
  // sent on this connection.
  virtual bool SendOne(PacketBuffer& item) = 0;
  // A caller's thread: hands one message to the library without waiting and
  // acts on the result: 1 handed over, 0 not taken (it goes to the send
  // thread), -1 nothing more is to be sent. By default nothing is taken.
  virtual int SendWithoutWaiting(PacketBuffer& item) { return 0; }
  // The proxy record given to Open; false when there was none.
  bool GetProxyRecord(ProxyInfo& out);
  // Looks the host's traffic monitor up (once per connect).
  void FindTrafficMonitor();
  // Hands the monitor a copy of a message (nothing without a monitor).
  void ReportTraffic(const void* data, int length, intptr_t id, int direction, int channel);

 private:
  // The send thread: the next message, waiting for one; false when the
  // threads are to stop.
  bool TakeMessage(PacketBuffer& item);

  CSendQueue m_messages;
  // Set when a send failed for good; a new connection clears it.
  std::atomic<bool> m_bSendOver{false};
  qx::CriticalSection m_csProxy;
  ProxyInfo m_proxy{};                              // guarded by m_csProxy
  bool m_bHasProxy = false;                         // guarded by m_csProxy
  std::atomic<ITradeMonitor*> m_pMonitor{nullptr};  // borrowed from the host
};
