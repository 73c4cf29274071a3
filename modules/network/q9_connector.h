#pragma once
// The connector of the middleware server types (10000 and above). Its
// connection is a session of the middleware SDK "q9sdk.dll" (bound while the
// module loads): the connector configures and opens it, its send thread hands
// queued messages to the SDK, and the SDK's callback thread delivers replies
// and pushes, which go to the caller waiting for them or to the receive
// callbacks (with the key 0). The receive thread has nothing to do.
//
// A synchronous request takes a sequence number (GetNextRequestId), kept
// with its queued copy; once sent, the SDK's packet id maps back to it, and
// the message that comes under that packet id is its reply. A message that
// comes while a synchronous request is being handed to the SDK, before its
// packet id is known, is held until the send returns, so that no lock is held
// while the SDK sends.
//
// When the SDK reports the connection closed while the connector was not
// closing it, the connector closes and reports the loss (event 2) once; a
// close of the connector's own reports nothing.
//
// The SDK's send only queues (Q9_ERR_SEND_QUEUE_FULL when its queue is
// full), so a caller hands its message to the SDK itself when nothing is
// queued or being sent.
//
// Locks, in order: the send lock (while a caller sends), then m_csSent, then
// the reply router's and the callback queue's locks (a message is routed
// while m_csSent is held, so that pushes keep their order). m_csConnection is
// a leaf: the SDK is never called under it (the connection is taken with a
// reference of its own).

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "libs/interfaces/q9sdk.h"
#include "modules/network/message_connector.h"

// The SDK connect's time-out.
constexpr int kQ9ConnectTimeoutMs = 5000;

// The function id of a middleware message's bytes, read through `message`
// (a fresh SDK message): -1 when the bytes are no message, 0 without the
// field.
int Q9FunctionIdOf(IQ9Message* message, const void* data, int length);
// Whether the bytes of an answer to the session check, read through
// `answer` (a fresh SDK message), accept the session: a message whose
// result field is 0.
bool Q9TokenReplyAccepted(IQ9Message* answer, const void* reply, int length);

class CQ9Connector : public CMessageConnector {
 public:
  explicit CQ9Connector(PFN_NotifyCallback noticeCallback);

  // Queues a copy that no caller waits for; the time-out is not used.
  int AsyncSend(const void* request, int length, int timeoutMs) override;
  // Stops the threads, then closes and releases the SDK connection.
  void CloseConn() override;
  // Configures and opens the SDK connection; the argument is not used.
  int Connect(intptr_t connectArg) override;
  // The connection's local address and login texts (empty without one).
  std::string& GetLocalMac(std::string& out) override;
  std::string& GetLoginText(std::string& out) override;
  // A middleware message carries no key: 0.
  int GetRequestKey(const void* packet, int length) override;
  void CallBackProc() override;
  // Queues a copy under a new sequence number and returns it (-1: not queued).
  int QueueRequest(const void* request, int length) override;
  int WaitReply(void** reply, int* replyLength, int timeoutMs, int key) override;
  bool IsConnected() override;
  void ResetState() override;
  // The message's field 5; -1 for no message (or without the SDK).
  int GetFunctionId(const void* data, int length) override;
  // A message from the SDK: routed by its packet id.
  virtual void OnReceived(int packetId, const void* data, int length);
  // A request of the check's function with the token and the account in a
  // packed data set; the reply's field 7 must read 0.
  int CheckSessionToken(const HANDLE waitHandles[2]) override;

 protected:
  ~CQ9Connector() override;

 private:
  // What the SDK calls; part of the connector, not counted.
  class CCallbackInterface final : public IQ9CallbackInterface {
   public:
    explicit CCallbackInterface(CQ9Connector* owner) : m_pOwner(owner) {}
    int AddRef() override { return 0; }
    int Release() override { return 0; }
    void OnClose(IQ9Connection* connection) override;
    void OnReceived(IQ9Connection* connection, int packetId, const void* data, int length) override;

   private:
    CQ9Connector* const m_pOwner;
  };

  // Reads the security settings from the host.
  void ReadConfig();
  void WriteConfig(IQ9Config* config);
  // The connection with a reference of the caller's, or NULL.
  IQ9Connection* AcquireConnection();
  bool SendOne(PacketBuffer& item) override;
  // The SDK only queues what it is given: a caller's message is always handed over.
  int SendWithoutWaiting(PacketBuffer& item) override { return SendOne(item) ? 1 : -1; }
  void OnConnectionClosed(IQ9Connection* connection);
  // A reply to the request of `sequence`, or (0) a message for the callbacks.
  void Deliver(PacketBuffer&& message, int sequence);
  // Delivers the held messages (m_csSent held).
  void ReleaseHeldLocked();

  CCallbackInterface m_callback{this};

  qx::CriticalSection m_csConnection;
  IQ9Connection* m_pConnection = nullptr;  // holds a reference; guarded by m_csConnection

  // Security settings, read once by the constructor.
  std::string m_strSafeLevel;
  std::string m_strCertFile;
  std::string m_strCertPassword;
  std::string m_strCheckServerCert;
  std::string m_strVersion;
  std::string m_strExeDir;

  qx::CriticalSection m_csSent;
  std::unordered_map<int, int> m_sentMap;  // packet id -> sequence number; guarded by m_csSent
  std::unordered_set<int> m_waiting;       // sequence numbers whose callers wait; guarded by m_csSent
  int m_nSendsInFlight = 0;                // synchronous requests inside the SDK's send; guarded by m_csSent
  std::vector<std::pair<int, PacketBuffer>> m_held;  // packet id, message held meanwhile; guarded by m_csSent
};
