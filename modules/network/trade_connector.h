#pragma once
// The connector of the trade server types (3, 4 and 1000 to 9001): a
// connection of the trade-communication library (CorvelJYAPI) to a broker's
// gateway. The receive thread reads whole protocol messages from the
// library, the send thread writes them; a message's key is its header 6
// (which the caller chose), and routing is the base's: a reply to the caller
// waiting for its key, anything else to the receive callbacks.
//
// The connect argument points to a trade connection record
// (TradeConnectRecord), kept from the first connect with one for later
// connects without. Without the bound library the connector never connects.
//
// A caller's request is written at once when nothing is queued or being
// written and the library takes it without waiting (a write with the
// time-out 0); the send thread writes everything else.
//
// An asynchronous request with a time-out gets a deadline; the callback
// thread tells the receive callbacks of each deadline that passes without a
// message of its key ({key, connector, 0, 0, NULL}) and sleeps until the next
// one. A message of the key ends its deadline.
//
// Closing stops the threads first; the library connection is destroyed by
// whoever lets go of it last (a thread that did not stop in time holds it).
// A thread that fails while the connector is not closing reports the loss
// (event 2) once.
//
// Locks: m_csLink, m_csRecord and m_csPending are leaves.

#include <map>
#include <memory>
#include <vector>

#include "modules/network/message_connector.h"

// Waits of the library calls: connect (seconds), write and read (milliseconds).
constexpr int kTradeConnectTimeoutSeconds = 10;
constexpr int kTradeWriteTimeoutMs = 10000;
constexpr int kTradeReadWaitMs = 10;
// Protocol message headers the connector reads.
constexpr int kTradeHeaderFunctionId = 0;
constexpr int kTradeHeaderRequestKey = 6;

class CTradeConnector : public CMessageConnector {
 public:
  // Binds the library when it is not bound yet.
  explicit CTradeConnector(PFN_NotifyCallback noticeCallback);

  int AsyncSend(const void* request, int length, int timeoutMs) override;
  // Stops the threads, then lets go of the library connection.
  void CloseConn() override;
  // connectArg: a TradeConnectRecord* or 0 (the kept record).
  int Connect(intptr_t connectArg) override;
  // The library's local address text of the connection; empty without one.
  std::string& GetLocalMac(std::string& out) override;
  // Header 6 of a message; -1 when it has none (or is no message).
  int GetRequestKey(const void* data, int length) override;
  // Routes one whole message.
  void OnReceiveData(const void* data, int length) override;
  void ReceiveProc() override;
  void CallBackProc() override;
  int QueueRequest(const void* request, int length) override;
  bool IsConnected() override;
  void AddPendingRequest(int key, int timeoutMs) override;
  void RemovePendingRequest(int key) override;
  int CollectPendingRequests(std::vector<unsigned>& out) override;
  void ResetState() override;
  // Header 0 of a message; -1 when it has none (or is no message).
  int GetFunctionId(const void* data, int length) override;
  // A message of the check's function with the token and the account as
  // units; the answer must carry the same function and headers 4 and 6.
  int CheckSessionToken(const HANDLE waitHandles[2]) override;

 protected:
  ~CTradeConnector() override;
  DWORD OnCallbackPass() override;

 private:
  // A library connection, destroyed with the last holder.
  class CTradeLink {
   public:
    explicit CTradeLink(void* handle) : m_hConnection(handle) {}
    ~CTradeLink();
    CTradeLink(const CTradeLink&) = delete;
    CTradeLink& operator=(const CTradeLink&) = delete;
    void* Handle() const { return m_hConnection; }

   private:
    void* const m_hConnection;
  };

  bool SendOne(PacketBuffer& item) override;
  // A write with the time-out 0, which the library takes whole or not at all.
  int SendWithoutWaiting(PacketBuffer& item) override;
  // Acts on a write's result (reported to the monitor); false when the
  // connection is lost.
  bool AfterWrite(PacketBuffer& item, void* handle, int result);
  std::shared_ptr<CTradeLink> CurrentLink();
  int HeaderValue(const void* data, int length, int index);
  void RouteMessage(PacketBuffer&& message);

  qx::CriticalSection m_csLink;
  std::shared_ptr<CTradeLink> m_pLink;  // guarded by m_csLink
  qx::CriticalSection m_csRecord;
  std::unique_ptr<TradeConnectRecord> m_pRecord;  // the kept record; guarded by m_csRecord
  qx::CriticalSection m_csPending;
  std::map<unsigned, ULONGLONG> m_pending;  // key -> deadline on the tick source; guarded by m_csPending
};
