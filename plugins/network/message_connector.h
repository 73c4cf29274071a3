#pragma once
// What the middleware and the trade connectors share: their peer is a
// library that carries whole messages (the middleware SDK's session, the
// trade-communication library's connection), not a socket of their own.
//
// Requests are queued whole for the send thread, which hands each to the
// library; replies are routed by key to the caller that waits (CConnector's
// reply router), everything else goes to the receive callbacks. A
// synchronous wait on the thread that loaded the module (the UI thread)
// handles the thread's messages while it waits and still ends on its reply
// or its time-out; a WM_SYSCOMMAND SC_CLOSE for the host's main window, or a
// WM_QUIT, ends it with -1 and is posted again for the thread's own loop.
// Every message sent or received is copied to the host's traffic monitor,
// when the host has one.
//
// Locks: m_csProxy is a leaf; the send lock of m_messages is a leaf too
// (nothing is called under it).

#include <atomic>
#include <cstdint>

#include "interfaces/trade_core.h"
#include "plugins/network/connector.h"
#include "plugins/network/send_queue.h"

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
  // The function id of a message (-1 when it has none that can be read).
  virtual int GetFunctionId(const void* data, int length) = 0;

  // How a synchronous wait on the UI thread waits for its reply event
  // (a ReplyWaitFunction).
  static DWORD UiThreadReplyWait(HANDLE event, DWORD milliseconds);

 protected:
  ~CMessageConnector() override;

  // A copy of a message with its key; false when it cannot be allocated.
  static bool CopyMessage(PacketBuffer& item, const void* data, int length, int key);
  // Queues a message for the send thread.
  void QueueMessage(PacketBuffer&& item);
  // The send thread: the next message, waiting for one; false when the
  // threads are to stop.
  bool TakeMessage(PacketBuffer& item);
  // The send thread is done with the message it took.
  void MessageDone() { m_messages.Done(); }
  // The proxy record given to Open; false when there was none.
  bool GetProxyRecord(ProxyInfo& out);
  // Looks the host's traffic monitor up (once per connect).
  void FindTrafficMonitor();
  // Hands the monitor a copy of a message (nothing without a monitor).
  void ReportTraffic(const void* data, int length, intptr_t id, int direction, int channel);

 private:
  CSendQueue m_messages;
  qx::CriticalSection m_csProxy;
  ProxyInfo m_proxy{};                              // (m_csProxy)
  bool m_bHasProxy = false;                         // (m_csProxy)
  std::atomic<ITradeMonitor*> m_pMonitor{nullptr};  // borrowed from the host
};
