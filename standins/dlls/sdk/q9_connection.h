#pragma once
// A connection of the middleware SDK stand-in: its session with a loopback
// server over the framing of frame_wire.h, and its callback thread.
//
// On the wire: right after accepting, the server sends a hello frame
// (kQ9HelloTag, the login text) or a refusal (kQ9RefuseTag, its reason). A
// message travels as a frame whose tag is its packet id: the SDK numbers what
// it sends from 1 on, a server answers with the request's packet id, and a
// push carries an id no request has (0 by custom).
//
// Send never waits: a frame the socket does not take at once is queued
// (up to "send_queue_size" frames, else Q9_ERR_SEND_QUEUE_FULL) and written
// by the callback thread, which also reads the socket and calls back. The
// connection ends (OnClose once) when the peer closes, the framing breaks, or
// Close is called.
//
// Locks: m_lock (state, queue, socket writes) is a leaf; no callback runs
// under it.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "libs/interfaces/q9sdk.h"
#include "standins/dlls/sdk/frame_wire.h"
#include "standins/dlls/sdk/proxy_connect.h"
#include "standins/dlls/sdk/q9_model.h"
#include "standins/dlls/sdk/tls_tunnel.h"

namespace qx::q9 {

constexpr int32_t kQ9HelloTag = -1;
constexpr int32_t kQ9RefuseTag = -2;

// The connection's error codes besides Q9_ERR_SEND_QUEUE_FULL.
constexpr int Q9_ERR_CONFIG = -1;
constexpr int Q9_ERR_CONNECT = -2;
constexpr int Q9_ERR_TIMEOUT = -3;
constexpr int Q9_ERR_REFUSED = -4;
constexpr int Q9_ERR_CLOSED = -5;
constexpr int Q9_ERR_ARGUMENT = -6;
constexpr int Q9_ERR_UNSUPPORTED = -7;

// Failures that tests ask for (QxQ9SdkScript): after `skip` calls of the
// named operation ("Create", "Connect", "Send"), the next returns `result`
// without doing its work.
bool Scripted(const char* operation, int* result);
void Script(const char* operation, int skip, int result);
void ClearScripts();
// The rows of the last configuration a connection was made from.
std::string LastConfigRows();
// The next Send, once it has written its message, waits (up to ten seconds)
// for ReleaseSend before it returns.
void HoldNextSend();
void ReleaseSend();

class Connection final : public Counted<IQ9Connection> {
 public:
  // Keeps a reference to the configuration.
  explicit Connection(Config* config);
  ~Connection() override;

  int Create(IQ9CallbackInterface* callback) override;
  int Connect(int timeoutMs) override;
  void Close() override;
  int Send(const void* data, int length, int flags) override;
  const char* GetErrorMsg(int code) override;
  const char* GetLoginInfo() override;
  const char* GetMacAddress() override;

 private:
  int Fail(int code, const std::string& text);
  void CallbackLoop();
  // Writes queued frames while the socket takes them (m_lock held); false
  // when the socket failed.
  bool FlushLocked();
  void Wake();

  Config* m_pConfig;
  // Bytes read after the hello, then the callback thread's (no lock).
  framewire::FrameReader m_reader;
  std::mutex m_lock;
  IQ9CallbackInterface* m_pCallback = nullptr;  // guarded by m_lock
  int m_fd = -1;                                // set by Connect, closed by the destructor
  int m_wakeFd = -1;                            // eventfd that wakes the callback thread
  bool m_bConnected = false;                    // guarded by m_lock
  bool m_bClosed = false;                       // guarded by m_lock
  std::deque<std::string> m_pending;            // frames not yet written whole; guarded by m_lock
  size_t m_nFrontWritten = 0;                   // bytes of the first pending frame written; guarded by m_lock
  size_t m_nQueueLimit = 100;
  int m_nNextPacketId = 0;  // guarded by m_lock
  std::string m_strHost;
  int m_nPort = 0;
  std::optional<framewire::ProxySettings> m_proxy;    // "proxy" settings, when given
  std::optional<framewire::TlsClientSettings> m_tls;  // safe level "SSL"
  // The TLS tunnel of the connection; declared after nothing that its
  // relay uses, and ended (joined) once the socket is shut down.
  std::unique_ptr<framewire::TlsClient> m_tlsClient;
  std::string m_strLogin;
  std::string m_strLocal;
  std::mutex m_errorLock;
  std::map<int, std::string> m_errors;  // text of the last failure of each code; guarded by m_errorLock
  // The texts GetErrorMsg handed out, by code; guarded by m_errorLock. Kept with the
  // connection rather than per thread: a thread-local object of a library
  // that may be unloaded outlives it in threads that called it.
  std::map<int, std::string> m_shownErrors;
  std::thread m_thread;
};

}  // namespace qx::q9
